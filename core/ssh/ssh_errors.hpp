#pragma once

#include "core/util/errors.hpp"

namespace dorvane::core::ssh {

// The server's host key was not trusted: the user said no, did not answer,
// or no one could be asked.
class HostKeyRejectedException : public dorvane::core::util::Error {
public:
    using Error::Error;
};

// A failure of the SSH connection itself: the server cannot be reached or
// does not answer in time, the login is refused, the key cannot be loaded.
class SshException : public dorvane::core::util::Error {
public:
    using Error::Error;
};

} // namespace dorvane::core::ssh
