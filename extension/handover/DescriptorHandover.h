// The last step of a start: the utun descriptor goes to the main
// application as one datagram on the Unix-domain socket it serves at
// "/tmp/TarvoNE.socket", once its code signature has been checked.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>

#include "HandoverDatagram.h"
#include "base/UniqueFd.h"

// The code requirement the main application's signature must satisfy (set
// at build time).
const char* mainAppCodeRequirement();

// How long the send waits for room on a main application's socket.
inline constexpr std::chrono::milliseconds kHandoverSendBound{100};

// Sends the one-byte datagram "D" carrying `fdToWrite` as rights on the
// connected socket `fd`, sending again while a signal interrupts it. True
// when exactly one byte went out; false at once for a negative descriptor,
// and false when the receiver has not taken the datagram within
// kHandoverSendBound (its queue stays full).
bool writeFileDescriptor(int fd, int fdToWrite);

// The lowest descriptor from 0 to 1024 that is a kernel-control socket of
// the utun control, duplicated at once (close-on-exec), so that what is
// later sent is that device whatever becomes of its number; an invalid
// descriptor when there is none.
UniqueFd findUtunDescriptor();

// Whether process `pid` runs an executable whose signature is valid and
// satisfies the main application's code requirement, and holds the socket
// at the other end of `connectedHandoverSocket` (-1: not connected, nothing
// to check), so the descriptor can only reach the verified process.
bool mainAppPassesPeerCheck(int32_t pid, int connectedHandoverSocket);
