#pragma once
// Where a request goes through: the desktop's proxy settings as GIO's proxy
// resolver answers them (glib-networking reads the desktop settings and the
// usual *_proxy variables). The lookup may block (a PAC script, WPAD), so
// the client runs it on the blocking pool and stops waiting at its limit.

#include <memory>
#include <stop_token>
#include <string>

typedef struct _GProxyResolver GProxyResolver;

namespace velta::http {

class ProxyResolver {
public:
    virtual ~ProxyResolver() = default;
    // The proxy URL for `url` ("http://host:port", "socks5://…"), or the
    // empty text for a direct connection. Blocking; never fails. `stop` is
    // requested once nobody waits for the answer any more.
    virtual std::string proxy_for(const std::string& url, std::stop_token stop) = 0;
};

// GIO's resolver: the default one, or the one given (a reference is taken).
class GioProxyResolver final : public ProxyResolver {
public:
    GioProxyResolver();
    explicit GioProxyResolver(GProxyResolver* resolver);
    ~GioProxyResolver() override;
    GioProxyResolver(const GioProxyResolver&) = delete;
    GioProxyResolver& operator=(const GioProxyResolver&) = delete;

    std::string proxy_for(const std::string& url, std::stop_token stop) override;

private:
    GProxyResolver* resolver_;
};

// GIO's simple resolver sending everything through `proxy_url`: tests
// use it in place of the desktop settings.
std::shared_ptr<ProxyResolver> fixed_proxy_resolver(const std::string& proxy_url);

}  // namespace velta::http
