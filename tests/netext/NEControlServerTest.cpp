#include "netext/NEControlServer.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/UniqueFd.h"
#include "netext/NEErrors.h"
#include "support/TemporaryFolder.h"

namespace {

// Answers every request with its own serial, on the loop's thread.
class EchoDelegate : public NEControlServer::Delegate {
 public:
  std::shared_ptr<NEControlServer> server;
  void controlRequest(uint64_t connection, const NEControlPeer&, NEControlRequest request) override {
    NEControlAnswer answer;
    answer.serial = request.serial;
    server->send(connection, NEEncodeControlAnswer(answer));
  }
  void controlConnectionClosed(uint64_t) override {}
};

// A client that connected and sent its request before the server served is
// answered once it does: nothing is read before answers can be sent.
TEST(NEControlServer, ARequestSentBeforeServingIsAnsweredOnceServing) {
  TemporaryFolder folder;
  NEServiceConfig config;
  config.socketPath = folder.file("control.sock");
  DispatchLoop loop;
  std::thread running([&] { loop.runUntilStopped(); });
  EchoDelegate delegate;
  {
    auto listening = NEControlServer::listen(config, loop, delegate);
    ASSERT_TRUE(listening) << listening.error().message();
    std::shared_ptr<NEControlServer> server = std::move(listening.value());

    UniqueFd client(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, config.socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    NEControlRequest request;
    request.kind = NEControlRequestKind::kStop;
    request.serial = 5;
    request.tunnelName = "office";
    auto frame = NEEncodeControlRequest(request);
    ASSERT_TRUE(frame);
    ASSERT_EQ(send(client.get(), frame->data(), frame->size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame->size()));

    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a server that read now would have nobody to answer
    delegate.server = server;
    ASSERT_TRUE(server->serve());

    timeval timeout{5, 0};
    setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    NEFrameReader reader;
    std::optional<std::vector<uint8_t>> payload;
    uint8_t chunk[4096];
    while (!(payload = reader.next())) {
      const ssize_t got = recv(client.get(), chunk, sizeof chunk, 0);
      ASSERT_GT(got, 0) << "no answer";
      reader.append(std::span(chunk, static_cast<std::size_t>(got)));
    }
    auto answer = NEDecodeControlAnswer(*payload);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->serial, 5);
    // Once serving, the server goes on the loop's thread.
    loop.sync([&] {
      delegate.server.reset();
      server.reset();
    });
  }
  loop.stop();
  running.join();
}

}  // namespace
