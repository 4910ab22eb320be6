#include "core/data/ssh_tunnel_seam.hpp"

#include <mutex>

namespace dorvane::core::data {

namespace {

struct OpenerSlot {
    std::mutex lock;
    SshTunnelOpener opener;
};

OpenerSlot& Slot() {
    static OpenerSlot* slot = new OpenerSlot();
    return *slot;
}

} // namespace

void SetSshTunnelOpener(SshTunnelOpener opener) {
    OpenerSlot& s = Slot();
    std::lock_guard guard(s.lock);
    s.opener = std::move(opener);
}

SshTunnelOpener GetSshTunnelOpener() {
    OpenerSlot& s = Slot();
    std::lock_guard guard(s.lock);
    if (s.opener) {
        return s.opener;
    }
    return &OpenDefaultSshTunnel;
}

} // namespace dorvane::core::data
