// core/browser_guard/services.h: the outside services whose pages an
// agent's browser treats apart: third-party sign-in pages (agents never sign
// in to accounts), real payment pages (agents never pay), the payment
// services' test pages (agents may use them freely), and the developer
// sign-in providers a project's own app sends its users to. Fixed tables
// over the host and rest of classify_url; pure, callable from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace browser_guard {

// A sign-in page of Microsoft, Apple, Google, GitHub, GitLab, Facebook, X,
// Twitter, LinkedIn or Discord.
bool is_third_party_login(std::string_view host, std::string_view rest);

// A sandbox page of PayPal or Mercado Pago, or a test-mode Stripe checkout.
bool is_test_payment(std::string_view host, std::string_view rest);

// A payment page of PayPal, Google Pay, Stripe, PagSeguro, PagBank or a
// Mercado Pago checkout; never a test payment.
bool is_real_payment(std::string_view host, std::string_view rest);

// A page of this computer, or else a test payment.
bool is_local_or_test_payment(std::string_view host, std::string_view rest,
                              const std::vector<std::string>& own_addresses);

// A tenant of a developer sign-in provider (Auth0, Okta, Clerk): a subdomain
// of the provider's domain, never the bare domain.
bool is_auth_provider(std::string_view host);

}  // namespace browser_guard
