// A provider for the framework's tests, registered as "TestTunnelProvider".
// What it does is steered by its start options and by the messages it gets:
//
//   options "tunnel"           archived settings to apply (none: start fails)
//   options "fail"             complete the start with kTestErrorDomain code 7
//                              and this text, before applying anything
//   options "invalidSettings"  apply settings holding an invalid address
//   options "dropStop"         let go of the stop's completion handler
//                              without calling it
//
//   message "starts"     answers how many starts this provider has had
//   message "instance"   answers this provider's number (1 for the first made)
//   message "interface"  answers the name of the TUN device among this
//                        process's open descriptors ("" for none)
//   message "cancel"     cancels the tunnel with kTestErrorDomain code 9
//   message "sleeps"     answers "SLEEPS WAKES": how often the provider was
//                        asked to sleep and to wake
//   message "complete sleep"  calls the pending sleep request's handler
//   anything else        never answered: the handler is let go of
//
// A sleep request's handler is kept until the next wake.
#pragma once

#include <string>

#include "foundation/NSData.h"
#include "foundation/NSString.h"

inline constexpr const char* kTestErrorDomain = "TestProviderDomain";
inline constexpr const char* kTestProviderClass = "TestTunnelProvider";

// The name of a TUN device this process has open, or "".
std::string openTunDeviceName();

inline Ref<NSData> messageData(const char* text) { return NSData::create(std::string_view(text)); }
