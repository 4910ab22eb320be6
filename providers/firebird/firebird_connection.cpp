/*
 * Opens and closes one Firebird attachment from connection-string keys and hands out commands and
 * transactions on it. The constructor checks the numeric keys at once. Open builds a DPB, attaches
 * through the dispatcher to host/port:catalog and reads the server version; only then does it open
 * the guard and store the handle. Close shuts the guard, cancelling a call still inside, and
 * detaches. Commands and transactions keep their own shared_ptr to the handle, so they outlive
 * Close while holding a handle that Close has detached.
 */
#include "providers/firebird/firebird_connection.hpp"

#include "core/util/text.hpp"
#include "providers/firebird/firebird_command.hpp"
#include "providers/firebird/firebird_handle.hpp"

namespace dorvane::providers {

namespace data = core::data;
namespace util = core::util;
using firebird_detail::Handle;
using firebird_detail::Status;

namespace {

// A missing key gives the fallback, which is not range-checked; a present value outside [min, max]
// is refused: a port number of 70000 raises ArgumentError.
int ReadInt(const FirebirdConnectionStringBuilder& keys, std::string_view key, int fallback, int min,
            int max) {
    const int value = keys.GetInt(key).value_or(fallback);
    if (value < min || value > max) {
        throw util::ArgumentError("Invalid value for key '" + std::string(key) + "': '" +
                                  std::to_string(value) + "'.");
    }
    return value;
}

// The first text of an isc_info_firebird_version answer: item, length, count,
// then length-prefixed texts.
std::string ParseVersion(const unsigned char* buffer, std::size_t size) {
    // buffer[1..2] hold the answer's length and buffer[3] the count; buffer[4] is the length of
    // the first text, which starts at buffer[5]. A 10-byte text needs at least 15 bytes. A
    // malformed answer gives an empty string, which ServerVersion then refuses.
    if (size < 5 || buffer[0] != isc_info_firebird_version) {
        return {};
    }
    const std::size_t length = buffer[4];
    if (5 + length > size) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(buffer + 5), length);
}

} // namespace

FirebirdConnection::FirebirdConnection(std::string connection_string) : keys_(connection_string) {
    SetConnectionStringText(std::move(connection_string));
    // Checked here, so a bad value fails before anything is sent.
    ReadInt(keys_, "port number", 3050, 1, 65535);
    ReadInt(keys_, "dialect", 3, 1, 3);
    ReadInt(keys_, "connection timeout", 15, 0, 3600);
}

FirebirdConnection::~FirebirdConnection() {
    Close();
}

std::string FirebirdConnection::AttachString(const FirebirdConnectionStringBuilder& keys) {
    // A blank data source means localhost.
    std::string host = util::Trim(keys.Get("data source").value_or(""));
    if (host.empty()) {
        host = "localhost";
    }
    // A host with ':' that is not already bracketed is taken as IPv6: "::1" becomes
    // "[::1]/3050:db".
    if (host.find(':') != std::string::npos && host.front() != '[') {
        host = "[" + host + "]";
    }
    return host + "/" + std::to_string(ReadInt(keys, "port number", 3050, 1, 65535)) + ":" +
           keys.Get("initial catalog").value_or("");
}

void FirebirdConnection::Open(std::stop_token token) {
    // After Close handle_ is reset, so the same connection can be opened again.
    if (handle_ && handle_->Attached()) {
        throw util::InvalidOperationError("The connection is already open.");
    }
    if (token.stop_requested()) {
        throw util::OperationCanceledError();
    }
    // A blank catalog is refused before any engine object is made.
    if (util::IsBlank(keys_.Get("initial catalog"))) {
        throw util::ArgumentError(
            "The Firebird database is empty: enter the database file path or alias on the "
            "server.");
    }
    // Each Open makes a new handle, so commands made before a Close stay on the old, detached one.
    auto handle = std::make_shared<Handle>();
    const std::string attach = AttachString(keys_);
    Status status(handle->master);
    Firebird::IXpbBuilder* dpb = nullptr;
    try {
        dpb = handle->util->getXpbBuilder(status.get(), Firebird::IXpbBuilder::DPB, nullptr, 0);
        // The utf8_filename tag marks the strings in this DPB as UTF-8.
        dpb->insertTag(status.get(), isc_dpb_utf8_filename);
        dpb->insertString(status.get(), isc_dpb_user_name, keys_.Get("user id").value_or("").c_str());
        dpb->insertString(status.get(), isc_dpb_password, keys_.Get("password").value_or("").c_str());
        dpb->insertString(status.get(), isc_dpb_lc_ctype,
                          keys_.Get("character set").value_or("UTF8").c_str());
        dpb->insertInt(status.get(), isc_dpb_sql_dialect, ReadInt(keys_, "dialect", 3, 1, 3));
        const int timeout = ReadInt(keys_, "connection timeout", 15, 0, 3600);
        // A time-out of 0 leaves the tag out, so the client's own default applies.
        if (timeout > 0) {
            dpb->insertInt(status.get(), isc_dpb_connect_timeout, timeout);
        }
        if (const auto role = keys_.Get("role"); role && !role->empty()) {
            dpb->insertString(status.get(), isc_dpb_sql_role_name, role->c_str());
        }
        Firebird::IProvider* provider = handle->master->getDispatcher();
        Firebird::IAttachment* attachment = nullptr;
        try {
            attachment =
                provider->attachDatabase(status.get(), attach.c_str(), dpb->getBufferLength(status.get()),
                                         dpb->getBuffer(status.get()));
        } catch (...) {
            // The provider is released on both paths, whether the attach succeeds or throws.
            provider->release();
            throw;
        }
        provider->release();
        dpb->dispose();
        // Nulled so the catch below does not dispose the builder a second time.
        dpb = nullptr;
        handle->attachment = attachment;
        // Stored for prepare calls, which pass it with every statement.
        handle->dialect = static_cast<unsigned>(ReadInt(keys_, "dialect", 3, 1, 3));

        const unsigned char items[] = {isc_info_firebird_version, isc_info_end};
        unsigned char buffer[256] = {};
        attachment->getInfo(status.get(), sizeof items, items, sizeof buffer, buffer);
        server_version_ = ParseVersion(buffer, sizeof buffer);
    } catch (const Firebird::FbException& e) {
        if (dpb != nullptr) {
            dpb->dispose();
        }
        // Mapped before Detach, since the mapping reads the handle.
        util::DbException error = firebird_detail::ToDbException(*handle, e);
        handle->Detach();
        throw error;
    }
    // Checked only after the attach returns, as the attach itself cannot be interrupted.
    if (token.stop_requested()) {
        handle->Detach();
        throw util::OperationCanceledError();
    }
    // The guard opens and the handle is stored only after every step succeeded, so a failed Open
    // leaves State reporting Closed.
    handle->guard.Open();
    handle_ = std::move(handle);
}

void FirebirdConnection::Close() noexcept {
    if (!handle_) {
        return;
    }
    Handle* h = handle_.get();
    // The first callback runs under the guard's lock when a call is inside and asks the engine to
    // cancel it; any engine error from the cancel is ignored.
    h->guard.Shut(
        [h](const void*) {
            // Under the guard's lock, the call still inside: stop it.
            if (h->attachment != nullptr) {
                try {
                    Status status(h->master);
                    h->attachment->cancelOperation(status.get(), fb_cancel_raise);
                } catch (const Firebird::FbException&) {
                }
            }
        },
        [h] { h->Detach(); });
    // With handle_ gone, CreateCommand and BeginTransaction report the connection as not open.
    handle_.reset();
}

data::ConnectionState FirebirdConnection::State() const noexcept {
    return handle_ && handle_->guard.IsOpen() ? data::ConnectionState::Open : data::ConnectionState::Closed;
}

std::string FirebirdConnection::ServerVersion() const {
    // The version is known only while open and only if the info answer parsed.
    if (State() != data::ConnectionState::Open || server_version_.empty()) {
        throw util::InvalidOperationError("The server version is not known: the connection is not open.");
    }
    return server_version_;
}

std::string FirebirdConnection::Database() const {
    return keys_.Get("initial catalog").value_or("");
}

std::string FirebirdConnection::DataSource() const {
    return keys_.Get("data source").value_or("");
}

std::unique_ptr<data::DbCommand> FirebirdConnection::CreateCommand() {
    // Only the handle's presence is checked; an unattached handle is refused later by each call.
    if (!handle_) {
        throw util::InvalidOperationError("The connection is not open.");
    }
    return std::make_unique<FirebirdCommand>(handle_);
}

std::unique_ptr<data::DbTransaction> FirebirdConnection::BeginTransaction(std::stop_token token) {
    if (!handle_) {
        throw util::InvalidOperationError("The connection is not open.");
    }
    return FirebirdTransaction::Begin(handle_, std::move(token));
}

} // namespace dorvane::providers
