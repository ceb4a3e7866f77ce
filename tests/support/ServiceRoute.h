// How a test's program reaches the visitor service: straight over HTTP,
// over HTTPS with a certificate from a throwaway authority that curl is
// told to trust, or through a real proxy (tinyproxy on loopback) that asks
// for a password. Linux only: openssl and tinyproxy are Debian's programs.
#pragma once

#include "TempDir.h"

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace movik::test {

// Runs a program (found on PATH) with its arguments in directory (empty:
// this one), its standard output (and with errorsToo its standard error) to
// the file output (empty: nowhere), and gives its exit status; -1 when it
// did not end normally.
int runProgram(std::vector<std::string> arguments, const std::string& directory = {},
               const std::string& output = {}, bool errorsToo = false);

enum class Route { Http, Https, Proxy };

std::string routeName(Route route);

// Sets an environment variable for as long as it lives (curl, started by
// the program, inherits it); the earlier value comes back afterwards.
class ScopedEnvironment
{
public:
    ScopedEnvironment(std::string name, const std::string& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string m_name;
    bool m_had = false;
    std::string m_before;
};

// A certificate authority made for one test, and a server certificate it
// signed for the name "localhost" (not for 127.0.0.1, so that address is a
// wrong host name). Throws std::runtime_error when openssl fails.
class TestCertificates
{
public:
    TestCertificates();
    std::string caFile() const { return m_dir.file("ca.pem"); }
    // The visitor service's arguments that serve HTTPS with them.
    std::vector<std::string> serviceArguments() const;

private:
    TempDir m_dir;
};

// tinyproxy on a free port of 127.0.0.1 with basic authentication, stopped
// with the object. Throws std::runtime_error when it does not come up.
class TestProxy
{
public:
    static constexpr const char* User = "movik";
    static constexpr const char* Password = "pr0xy-s3cret";

    TestProxy();
    ~TestProxy() { stop(); }
    TestProxy(const TestProxy&) = delete;
    TestProxy& operator=(const TestProxy&) = delete;

    int port() const { return m_port; }
    // "http://movik:PASSWORD@127.0.0.1:PORT", or with another password.
    std::string address(const std::string& password = Password) const;
    void stop();

private:
    TempDir m_dir;
    int m_port = 0;
    pid_t m_pid = -1;
};

// What a route needs around the service: the certificates (HTTPS) with
// curl trusting their authority, or the proxy.
class ServiceRoute
{
public:
    explicit ServiceRoute(Route route);
    ~ServiceRoute();
    ServiceRoute(const ServiceRoute&) = delete;
    ServiceRoute& operator=(const ServiceRoute&) = delete;

    Route route() const { return m_route; }
    // Arguments for the visitor service program (its TLS certificate).
    std::vector<std::string> serviceArguments() const;
    // movik.ini lines that take the program there (ProxyServer for the
    // proxy; a service serving HTTPS names its own address).
    std::string settingsLines() const;

    TestCertificates* certificates() { return m_certificates.get(); }
    TestProxy* proxy() { return m_proxy.get(); }

private:
    Route m_route;
    std::unique_ptr<TestCertificates> m_certificates;
    std::unique_ptr<ScopedEnvironment> m_trust;
    std::unique_ptr<TestProxy> m_proxy;
};

} // namespace movik::test
