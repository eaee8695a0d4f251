#include "core/browser_guard/services.h"

#include <array>

#include "core/browser_guard/url.h"

namespace browser_guard {
namespace {

enum class Match : unsigned char { Exact, WithSubdomains, SubdomainsOnly };

// One host of a service and the starts of `rest` that make it count (none:
// every path), the unused places empty. A fixed array, not a list, so that
// the tables are built at compile time (GCC 12 builds no list there) rather
// than at the start of every voro process.
struct Rule {
  std::string_view host;
  Match match;
  std::array<std::string_view, 3> paths;
};

bool ends_with_dot_host(std::string_view host, std::string_view base) {
  return host.size() > base.size() && host[host.size() - base.size() - 1] == '.' &&
         host.substr(host.size() - base.size()) == base;
}

bool host_matches(std::string_view host, const Rule& rule) {
  // Lengths first: most hosts differ from the rule's there already.
  switch (rule.match) {
    case Match::Exact: return host.size() == rule.host.size() && host == rule.host;
    case Match::WithSubdomains: return host == rule.host || ends_with_dot_host(host, rule.host);
    case Match::SubdomainsOnly: return ends_with_dot_host(host, rule.host);
  }
  return false;
}

bool rule_matches(std::string_view host, std::string_view rest, const Rule& rule) {
  if (!host_matches(host, rule)) return false;
  if (rule.paths[0].empty()) return true;
  for (std::string_view path : rule.paths) {
    if (path.empty()) break;
    if (rest.substr(0, path.size()) == path) return true;
  }
  return false;
}

template <std::size_t N>
bool any(const std::array<Rule, N>& rules, std::string_view host, std::string_view rest) {
  for (const Rule& rule : rules) {
    if (rule_matches(host, rest, rule)) return true;
  }
  return false;
}

constexpr std::array<Rule, 14> kLogins{{
    {"login.live.com", Match::Exact, {}},             // Microsoft account
    {"login.microsoftonline.com", Match::Exact, {}},  // work and school accounts
    {"idmsa.apple.com", Match::Exact, {}},            // Apple ID authentication
    {"appleid.apple.com", Match::Exact, {}},
    {"account.apple.com", Match::Exact, {}},
    {"accounts.google.com", Match::Exact, {}},
    {"myaccount.google.com", Match::Exact, {}},
    {"github.com", Match::WithSubdomains, {"/login", "/session", "/settings"}},
    {"gitlab.com", Match::WithSubdomains, {"/users/sign_in"}},
    {"facebook.com", Match::WithSubdomains, {"/login", "/dialog/oauth"}},
    {"x.com", Match::WithSubdomains, {"/i/flow/login"}},
    {"twitter.com", Match::WithSubdomains, {"/i/oauth2"}},
    {"linkedin.com", Match::WithSubdomains, {"/oauth"}},
    {"discord.com", Match::WithSubdomains, {"/oauth2"}},
}};

constexpr std::array<Rule, 3> kTestPayments{{
    {"sandbox.paypal.com", Match::WithSubdomains, {}},
    {"checkout.stripe.com", Match::Exact, {"/c/pay/cs_test_"}},
    {"sandbox.mercadopago.com.br", Match::WithSubdomains, {}},
}};

constexpr std::array<Rule, 9> kPayments{{
    {"paypal.com", Match::WithSubdomains, {}},
    {"pay.google.com", Match::Exact, {}},
    {"billing.stripe.com", Match::Exact, {}},
    {"checkout.stripe.com", Match::Exact, {}},
    {"dashboard.stripe.com", Match::Exact, {}},
    {"pagseguro.uol.com.br", Match::Exact, {}},
    {"pagbank.com.br", Match::WithSubdomains, {}},
    {"mercadopago.com", Match::WithSubdomains, {"/checkout"}},
    {"mercadopago.com.br", Match::WithSubdomains, {"/checkout"}},
}};

constexpr std::array<Rule, 5> kAuthProviders{{
    {"auth0.com", Match::SubdomainsOnly, {}},
    {"okta.com", Match::SubdomainsOnly, {}},
    {"clerk.com", Match::SubdomainsOnly, {}},
    {"clerk.dev", Match::SubdomainsOnly, {}},
    {"accounts.dev", Match::SubdomainsOnly, {}},
}};

}  // namespace

bool is_third_party_login(std::string_view host, std::string_view rest) { return any(kLogins, host, rest); }

bool is_test_payment(std::string_view host, std::string_view rest) { return any(kTestPayments, host, rest); }

bool is_real_payment(std::string_view host, std::string_view rest) {
  return !is_test_payment(host, rest) && any(kPayments, host, rest);
}

bool is_local_or_test_payment(std::string_view host, std::string_view rest,
                              const std::vector<std::string>& own_addresses) {
  // The host is classify_url's, already in normal form.
  return is_local_normal_host(host, own_addresses) || is_test_payment(host, rest);
}

bool is_auth_provider(std::string_view host) { return any(kAuthProviders, host, ""); }

}  // namespace browser_guard
