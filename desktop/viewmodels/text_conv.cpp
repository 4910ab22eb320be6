#include "desktop/viewmodels/text_conv.hpp"

#include <QByteArray>

namespace dorvane::desktop::viewmodels {

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToUtf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

namespace {

// The length of the valid UTF-8 sequence at text[i], or 0.
std::size_t SequenceAt(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length;
    unsigned char low = 0x80; // the second byte's range, narrowed against
    unsigned char high = 0xBF; // overlong forms, surrogates and values past U+10FFFF
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
            return 0;
        }
    }
    return length;
}

} // namespace

QString FromPath(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t run = i;
        std::size_t n;
        while (run < bytes.size() && (n = SequenceAt(bytes, run)) != 0) {
            run += n;
        }
        out += QString::fromUtf8(bytes.data() + i, static_cast<qsizetype>(run - i));
        if (run < bytes.size()) {
            out += QChar(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(bytes[run])));
            ++run;
        }
        i = run;
    }
    return out;
}

std::filesystem::path ToPath(const QString& path) {
    std::string out;
    qsizetype start = 0; // of the run of ordinary text not yet converted
    const auto flush = [&](qsizetype end) {
        out += ToUtf8(path.mid(start, end - start));
    };
    for (qsizetype i = 0; i < path.size(); ++i) {
        const QChar c = path[i];
        if (c.isHighSurrogate() && i + 1 < path.size() && path[i + 1].isLowSurrogate()) {
            ++i; // a real pair
        } else if (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF) {
            flush(i);
            out.push_back(static_cast<char>(c.unicode() - 0xDC00));
            start = i + 1;
        }
    }
    flush(path.size());
    return std::filesystem::path(std::move(out));
}

QString MessageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace dorvane::desktop::viewmodels
