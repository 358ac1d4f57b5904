// The revoke request's address, and the request itself against a small HTTP
// server on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "auth/revoke_request.h"
#include "url/url.h"

namespace telvo::auth {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(RevokeUrl, IsTheTokensPathDirectlyUnderTheCrmOrigin) {
  const struct {
    const char* crm_url;
    std::int64_t id;
    const char* expected;  // nullptr: no address
  } cases[] = {
      {"https://crm.example.com", 42, "https://crm.example.com/api/user/security/tokens/42"},
      {"https://crm.example.com/app/panel/?tab=1#x", 7,
       "https://crm.example.com/api/user/security/tokens/7"},
      {"https://10.40.0.12:8443/crm/", 9223372036854775807,
       "https://10.40.0.12:8443/api/user/security/tokens/9223372036854775807"},
      {"https://user:pw@crm.example.com/", -3,
       "https://crm.example.com/api/user/security/tokens/-3"},
      {"http://[::1]:8080/x", 0, "http://[::1]:8080/api/user/security/tokens/0"},
      {"file:///srv/crm", 1, nullptr},
      {"mailto:crm@example.com", 1, nullptr},
      {"ftp://crm.example.com/", 1, nullptr},
  };
  for (const auto& c : cases) {
    const auto crm = url::Url::parse(c.crm_url);
    ASSERT_TRUE(crm) << c.crm_url;
    const auto joined = revoke_url(*crm, c.id);
    if (!c.expected) {
      EXPECT_FALSE(joined) << c.crm_url;
      continue;
    }
    ASSERT_TRUE(joined) << c.crm_url << ": " << joined.error();
    EXPECT_EQ(joined->href(), c.expected);
  }
}

// One connection at a time: reads a request head and answers it with
// `answer`, or, with no answer, holds the connection without a word.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::optional<std::string> answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The requests received (head and any body), once at least `count` are
  // done with or 5 s have passed.
  std::vector<std::string> requests(std::size_t count = 1) {
    const auto deadline = Clock::now() + 5s;
    while (true) {
      {
        std::lock_guard lock(mutex_);
        if (requests_.size() >= count || Clock::now() > deadline) return requests_;
      }
      std::this_thread::sleep_for(10ms);
    }
  }

 private:
  void serve() {
    while (!stopping_) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      std::string received;
      char buffer[4096];
      // The head, then whatever follows within a moment (a body, if any).
      timeval wait{0, 200000};
      ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      while (received.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
      }
      if (answer_) {
        ::send(connection, answer_->data(), answer_->size(), MSG_NOSIGNAL);
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
      } else {
        while (!stopping_) std::this_thread::sleep_for(10ms);
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(received);
      }
      ::close(connection);
    }
  }

  std::optional<std::string> answer_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

url::Url parsed(const std::string& text) { return *url::Url::parse(text); }

TEST(RevokeRequest, SendsDeleteWithTheBearerTokenAndNoBody) {
  const struct {
    std::string answer;
    long status;
  } cases[] = {
      {"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", 204},
      {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}", 401},
      // A redirect is answered as it is, not followed with the token.
      {"HTTP/1.1 307 Temporary Redirect\r\nLocation: http://127.0.0.1:9/steal\r\n"
       "Content-Length: 0\r\nConnection: close\r\n\r\n",
       307},
  };
  for (const auto& c : cases) {
    LoopbackServer server(c.answer);
    const auto status = send_token_revoke_request(
        parsed(server.url("/api/user/security/tokens/42")), "gizli token/+=");
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, c.status);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& request = requests[0];
    EXPECT_EQ(request.rfind("DELETE /api/user/security/tokens/42 HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("\r\nAuthorization: Bearer gizli token/+=\r\n"), std::string::npos)
        << request;
    EXPECT_NE(request.find("\r\nAccept: application/json\r\n"), std::string::npos) << request;
    // The head ends the request: no body and no length for one.
    EXPECT_EQ(request.find("\r\n\r\n") + 4, request.size()) << request;
    EXPECT_EQ(request.find("Content-Length"), std::string::npos) << request;
  }
}

TEST(RevokeRequest, GivesUpOnASilentServerAtTheTimeout) {
  LoopbackServer server(std::nullopt);
  const auto start = Clock::now();
  const auto status =
      send_token_revoke_request(parsed(server.url("/api/user/security/tokens/1")), "t", 700ms);
  const auto waited = Clock::now() - start;
  EXPECT_FALSE(status);
  EXPECT_GE(waited, 700ms);
  EXPECT_LT(waited, 3s);
}

TEST(RevokeRequest, FailsAtOnceWithoutAServer) {
  // A port that was just free: nothing listens there.
  int port = 0;
  {
    LoopbackServer gone(std::string{});
    port = std::stoi(gone.url("").substr(std::string("http://127.0.0.1:").size()));
  }
  const auto start = Clock::now();
  const auto status = send_token_revoke_request(
      parsed("http://127.0.0.1:" + std::to_string(port) + "/api/user/security/tokens/1"), "t");
  EXPECT_FALSE(status);
  EXPECT_LT(Clock::now() - start, 3s);
}

TEST(RevokeRequest, ATokenThatWouldBreakTheHeaderIsNotSent) {
  LoopbackServer server("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  const url::Url url = parsed(server.url("/api/user/security/tokens/1"));
  for (const std::string& token : {std::string("a\r\nX-Evil: 1"), std::string("a\nb"),
                                   std::string("a\rb"), std::string("a\0b", 3)}) {
    const auto status = send_token_revoke_request(url, token);
    ASSERT_FALSE(status);
    // The failure's text does not carry the token.
    EXPECT_EQ(status.error().find(token), std::string::npos);
  }
  // A request that may go out does, after the refused ones sent nothing.
  ASSERT_TRUE(send_token_revoke_request(url, "a\tb"));
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace telvo::auth
