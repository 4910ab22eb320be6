// Runs one program for bench/run_all.py and prints, on one line of standard
// output, what it cost:
//
//   seconds <wall time> peak_kib <the child's peak RSS> exit <code>
//   [window <width>x<height> "<title>"]
//
// The peak is the child's own high-water mark from wait4. Linux carries a
// parent's resident pages into the child's ru_maxrss across fork and exec,
// so a child started straight from Python reports Python's heap as its own
// peak; started from here it carries only this small program's.
//
//   dorvane_bench_launch [--out FILE] [--timeout SECONDS] [--until-mapped] -- PROGRAM [ARG...]
//
// --out          the child's standard output goes to FILE (else /dev/null);
//                its standard error stays this program's.
// --timeout      the child (its whole process group) is killed after that
//                many seconds; this program then exits 3.
// --until-mapped the time from the start until the X server maps the child's
//                first top-level window on $DISPLAY (the MapNotify event, the
//                same moment for any toolkit), then the child is killed.
//                The display must have no other client that maps windows.
//
// Exit codes: 0 done (or mapped), 1 the child failed or ended before it
// mapped a window, 2 bad use, 3 timed out.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int Usage() {
    std::fprintf(stderr, "usage: dorvane_bench_launch [--out FILE] [--timeout SECONDS] [--until-mapped] -- "
                         "PROGRAM [ARG...]\n");
    return 2;
}

struct Mapped {
    unsigned width = 0;
    unsigned height = 0;
    std::string title;
};

// Watches the root window for the maps of its children. Menus and tooltips
// (override-redirect windows) do not count.
class MapWatch {
public:
    bool Open() {
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr) {
            std::fprintf(stderr, "dorvane_bench_launch: cannot open display \"%s\"\n",
                         std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
            return false;
        }
        // The child must not inherit the connection.
        fcntl(ConnectionNumber(display_), F_SETFD, FD_CLOEXEC);
        root_ = DefaultRootWindow(display_);
        pid_atom_ = XInternAtom(display_, "_NET_WM_PID", False);
        XSelectInput(display_, root_, SubstructureNotifyMask);
        XSync(display_, False);
        return true;
    }

    int Fd() const { return ConnectionNumber(display_); }

    // Handles the queued events; the first top-level map of pid, if any.
    std::optional<Mapped> Drain(pid_t pid) {
        while (XPending(display_) > 0) {
            XEvent event{};
            XNextEvent(display_, &event);
            if (event.type != MapNotify || event.xmap.event != root_ || event.xmap.override_redirect) {
                continue;
            }
            const Window window = event.xmap.window;
            const std::optional<long> owner = WindowPid(window);
            if (owner && *owner != pid) {
                continue;
            }
            Mapped mapped;
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display_, window, &attributes) != 0) {
                mapped.width = static_cast<unsigned>(attributes.width);
                mapped.height = static_cast<unsigned>(attributes.height);
            }
            char* name = nullptr;
            if (XFetchName(display_, window, &name) != 0 && name != nullptr) {
                mapped.title = name;
                XFree(name);
            }
            return mapped;
        }
        return std::nullopt;
    }

private:
    std::optional<long> WindowPid(Window window) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        std::optional<long> pid;
        if (XGetWindowProperty(display_, window, pid_atom_, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                               &after, &data) == Success &&
            data != nullptr) {
            if (type == XA_CARDINAL && format == 32 && count == 1) {
                pid = *reinterpret_cast<long*>(data);
            }
            XFree(data);
        }
        return pid;
    }

    Display* display_ = nullptr;
    Window root_ = 0;
    Atom pid_atom_ = None;
};

} // namespace

int main(int argc, char** argv) {
    const char* out = "/dev/null";
    double timeout = 0;
    bool until_mapped = false;
    int first = 1;
    for (; first < argc; ++first) {
        const std::string arg = argv[first];
        if (arg == "--") {
            ++first;
            break;
        }
        if (arg == "--out" && first + 1 < argc) {
            out = argv[++first];
        } else if (arg == "--timeout" && first + 1 < argc) {
            timeout = std::atof(argv[++first]);
        } else if (arg == "--until-mapped") {
            until_mapped = true;
        } else {
            return Usage();
        }
    }
    if (first >= argc) {
        return Usage();
    }

    MapWatch watch;
    if (until_mapped && !watch.Open()) {
        return 2;
    }
    const int out_fd = open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out_fd < 0) {
        std::fprintf(stderr, "dorvane_bench_launch: %s: %s\n", out, std::strerror(errno));
        return 2;
    }

    const double start = Now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return 2;
    }
    if (pid == 0) {
        // Its own process group, so a timeout also ends what it started.
        setpgid(0, 0);
        dup2(out_fd, STDOUT_FILENO);
        execvp(argv[first], argv + first);
        std::fprintf(stderr, "dorvane_bench_launch: %s: %s\n", argv[first], std::strerror(errno));
        _exit(127);
    }
    setpgid(pid, pid);
    close(out_fd);
    const int pid_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pid_fd < 0) {
        std::perror("pidfd_open");
        kill(pid, SIGKILL);
        return 2;
    }

    std::optional<Mapped> mapped;
    double ended = 0;
    bool timed_out = false;
    while (true) {
        pollfd fds[2] = {{pid_fd, POLLIN, 0}, {until_mapped ? watch.Fd() : -1, POLLIN, 0}};
        int wait_ms = -1;
        if (timeout > 0) {
            wait_ms = static_cast<int>((start + timeout - Now()) * 1000);
            if (wait_ms <= 0) {
                timed_out = true;
                break;
            }
        }
        if (until_mapped) {
            mapped = watch.Drain(pid);
            if (mapped) {
                ended = Now();
                break;
            }
        }
        if (poll(fds, 2, wait_ms) < 0 && errno != EINTR) {
            std::perror("poll");
            break;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            ended = Now();
            break;
        }
    }
    if (timed_out || mapped) {
        kill(-pid, SIGKILL);
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (timed_out) {
        std::fprintf(stderr, "dorvane_bench_launch: %s still running after %.0f s; killed\n", argv[first],
                     timeout);
        return 3;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("seconds %.6f peak_kib %ld exit %d", ended - start, usage.ru_maxrss, mapped ? 0 : code);
    if (mapped) {
        std::printf(" window %ux%u \"%s\"", mapped->width, mapped->height, mapped->title.c_str());
    }
    std::printf("\n");
    if (until_mapped && !mapped) {
        std::fprintf(stderr, "dorvane_bench_launch: %s ended (exit %d) before it mapped a window\n",
                     argv[first], code);
        return 1;
    }
    return mapped || code == 0 ? 0 : 1;
}
