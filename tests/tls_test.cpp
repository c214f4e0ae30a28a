// Fetches over TLS with certificates from a CA made for the test, and through proxies.

#include <gtest/gtest.h>

#include <cstdlib>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "net/download_url.h"
#include "tests/test_support.h"
#include "tests/test_tls.h"

namespace picvault {
namespace {

using testing::LoopbackServer;
using testing::SetEnv;
using testing::TempFolder;
using testing::TestCa;
using testing::TestProxy;
using testing::UnsetEnv;

// A loopback port that refuses connections: bound, never listening, held while the object lives.
class RefusedPort {
 public:
  RefusedPort() : fd_(testing::BindOnLoopback(&port_)) {}
  ~RefusedPort() { testing::CloseSocket(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int port_ = 0;
  int fd_;
};

class TlsTest : public ::testing::Test {
 protected:
  TlsTest() { ca_.WriteCertificate(ca_file_); }
  ~TlsTest() override {
    for (const char* name : {"http_proxy", "https_proxy", "no_proxy"}) UnsetEnv(name);
  }

  // A server on 127.0.0.1 with a certificate for `dns` and `ips`, serving "/page".
  std::unique_ptr<LoopbackServer> Serve(const std::vector<std::string>& dns,
                                        const std::vector<std::string>& ips) {
    identities_.push_back(ca_.Issue(dns, ips));
    auto server = std::make_unique<LoopbackServer>(&identities_.back());
    server->server().Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("src=\"https://cdn.test/a_6.jpg\"", "text/html");
    });
    server->Start();
    return server;
  }

  // Fetches `url`; the error's text, or "" with the page in `page_`.
  std::string Fetch(const std::string& url, FetchPolicy policy) {
    policy.retry_base = std::chrono::milliseconds(1);
    retries_ = 0;
    try {
      FetchToMemory(
          url, policy, page_, {},
          [this](const FetchFailure&, int, int, std::chrono::milliseconds) { ++retries_; }, {}, {});
      return "";
    } catch (const EDownloadError& e) {
      failure_ = e.failure();
      return e.what();
    }
  }

  FetchPolicy Trusting() const {
    FetchPolicy policy;
    policy.ca_file = ca_file_.string();
    return policy;
  }

  TempFolder folder_;
  TestCa ca_;
  std::filesystem::path ca_file_ = folder_.path() / "ca.pem";
  std::list<testing::TlsIdentity> identities_;
  std::string page_;
  FetchFailure failure_;
  int retries_ = 0;
};

// A certificate that cannot be verified fails at once, in words that name the host, give
// libcurl's reason and say how to trust a private CA.
TEST_F(TlsTest, CertificateRows) {
  const std::string advice =
      "; to trust a private CA, name its PEM file with --ca-file or PICVAULT_CA_FILE";
  struct Row {
    const char* name;
    bool trusted;
    std::vector<std::string> dns, ips;
    std::string reason;  // empty: fetched
  };
  const Row rows[] = {
      {"trusted CA", true, {}, {"127.0.0.1"}, ""},
      {"CA not trusted",
       false,
       {},
       {"127.0.0.1"},
       "SSL certificate problem: unable to get local issuer certificate"},
      {"host name mismatch",
       true,
       {"viewer.test"},
       {},
       "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
  };
  for (const Row& row : rows) {
    const auto server = Serve(row.dns, row.ips);
    const std::string error =
        Fetch(server->base() + "/page", row.trusted ? Trusting() : FetchPolicy{});
    if (row.reason.empty()) {
      EXPECT_EQ(error, "") << row.name;
      EXPECT_EQ(page_, "src=\"https://cdn.test/a_6.jpg\"");
      continue;
    }
    EXPECT_EQ(error, "the certificate of " + server->host() +
                         " could not be verified: " + row.reason + advice)
        << row.name;
    EXPECT_EQ(failure_.kind, FetchFailure::Kind::Certificate);
    EXPECT_TRUE(NeedsTheUser(failure_));
    EXPECT_EQ(retries_, 0) << row.name;  // exactly one try
    EXPECT_TRUE(server->Requests().empty());
  }
}

TEST_F(TlsTest, OneTlsConnectionCarriesManyFetches) {
  const auto server = Serve({}, {"127.0.0.1"});
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Fetch(server->base() + "/page", Trusting()), "");
  EXPECT_EQ(server->Requests().size(), 20u);
  EXPECT_EQ(server->Connections(), 1u);
}

// Proxies come from the environment by libcurl's rules, or from the policy, which wins; a
// proxy that asks to log in or refuses is named, and a 407 is not tried again.
TEST_F(TlsTest, ProxyRows) {
  const auto secure = Serve({}, {"127.0.0.1"});
  LoopbackServer plain;
  plain.server().Get("/page", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("plain", "text/html");
  });
  plain.Start();
  TestProxy proxy, login(/*ask_login=*/true);
  RefusedPort refused;

  struct Row {
    const char* name;
    std::map<std::string, std::string> env;
    std::string option;  // the policy's proxy
    bool https;
    std::string through;  // the request line the proxy saw; empty: not looked at
    std::string error;    // the start of the error's text; empty: fetched
  };
  const std::string secure_host = secure->host(), plain_host = plain.host();
  const Row rows[] = {
      {"http_proxy for an http address",
       {{"http_proxy", proxy.url()}},
       "",
       false,
       "GET http://" + plain_host + "/page HTTP/1.1",
       ""},
      {"https_proxy for an https address",
       {{"https_proxy", proxy.url()}},
       "",
       true,
       "CONNECT " + secure_host + " HTTP/1.1",
       ""},
      // (over the tunnel the row before opened, which the same proxy and host may use again)
      {"the option over the environment",
       {{"https_proxy", refused.url()}},
       proxy.url(),
       true,
       "",
       ""},
      {"no_proxy names the host",
       {{"no_proxy", "localhost,127.0.0.1"}},
       refused.url(),
       true,
       "",
       ""},
      {"tunnel asks to log in",
       {},
       login.url(),
       true,
       "",
       "the proxy " + login.url() +
           " asks for a user name and password (HTTP 407); give them in the proxy address, "
           "http://USER:PASSWORD@HOST:PORT"},
      {"proxy asks to log in",
       {{"http_proxy", login.url()}},
       "",
       false,
       "",
       "the proxy " + login.url() + " asks for a user name and password (HTTP 407)"},
      {"proxy refuses",
       {},
       refused.url(),
       false,
       "",
       "cannot connect to the proxy " + refused.url() + ": Failed to connect to 127.0.0.1 port"},
  };
  for (const Row& row : rows) {
    for (const auto& [name, value] : row.env) SetEnv(name.c_str(), value.c_str());
    FetchPolicy policy = Trusting();
    policy.proxy = row.option;
    policy.retries = 1;
    const std::size_t before = proxy.Requests().size(), asked_login = login.Requests().size();
    const std::string error = Fetch((row.https ? secure->base() : plain.base()) + "/page", policy);
    for (const auto& [name, value] : row.env) UnsetEnv(name.c_str());
    if (row.error.empty()) {
      EXPECT_EQ(error, "") << row.name;
      EXPECT_EQ(page_, row.https ? "src=\"https://cdn.test/a_6.jpg\"" : "plain") << row.name;
    } else {
      EXPECT_TRUE(error.starts_with(row.error)) << row.name << ": " << error;
      EXPECT_EQ(failure_.kind, FetchFailure::Kind::Proxy) << row.name;
    }
    const auto seen = proxy.Requests();
    if (!row.through.empty()) {
      ASSERT_EQ(seen.size(), before + 1) << row.name;
      EXPECT_EQ(seen.back(), row.through) << row.name;
    }
    // (a port may hold the digits 407 too)
    if (row.error.find("(HTTP 407)") != std::string::npos) {
      EXPECT_EQ(login.Requests().size(), asked_login + 1) << row.name;  // not tried again
      EXPECT_EQ(retries_, 0) << row.name;
    }
  }
}

}  // namespace
}  // namespace picvault
