// The main application's end of the descriptor handover: the datagram
// socket bound at "/tmp/TarvoNE.socket", and the receipt of the one
// datagram that carries the tunnel's descriptor.
#pragma once

#include <chrono>
#include <string>

#include "base/Result.h"
#include "base/UniqueFd.h"

// Binds a datagram socket at `path`, first removing a socket file left
// there by an earlier run (any other kind of file stays, and the bind fails).
Result<UniqueFd> bindHandoverSocket(const std::string& path);

// Waits up to `timeout` for the handover datagram: one byte "D" with exactly
// one descriptor as rights. The descriptor arrives close-on-exec; a datagram
// whose control data was cut short, or that carries anything else, is
// refused (EBADMSG) and every descriptor it brought is closed.
Result<UniqueFd> receiveHandedOverDescriptor(int socket, std::chrono::milliseconds timeout);
