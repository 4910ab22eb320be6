#include "desktop/viewmodels/text_conv.hpp"

#include "core/util/text.hpp"

#include <QByteArray>

#include <string_view>

namespace dorvane::desktop::viewmodels {

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToUtf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString FromPath(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t run = i + core::util::ValidUtf8Prefix(std::string_view(bytes).substr(i));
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
