// The last step of a start: the utun descriptor goes to the main
// application as one datagram on the Unix-domain socket it serves at
// "/tmp/TarvoNE.socket", once it has passed the peer check
// (MainAppPeerCheck.h).
#pragma once

#include <chrono>

#include "HandoverDatagram.h"
#include "base/UniqueFd.h"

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
