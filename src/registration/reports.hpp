#pragma once
// Usage and review reports to the maker's site. Nothing is queued or retried.
#include <cstdint>
#include <optional>
#include <string>

#include "registration/account_context.hpp"
#include "util/result.hpp"

namespace murlowen::registration {

// {"appVersion","durationSec","machineIdHash"}, compact.
std::string usage_body(std::uint64_t duration_sec, const std::string& machine_id_hash);
// {"appVersion","body","machineIdHash","rating"}, compact; rating null when missing.
std::string review_body(std::optional<std::uint8_t> rating, const std::string& body,
                        const std::string& machine_id_hash);

// Any answer of the site counts as success.
util::Result<void> record_usage(const AccountContext& ctx, std::uint64_t duration_sec);
// Only a 2xx answer is success.
util::Result<void> submit_review(const AccountContext& ctx, std::optional<std::uint8_t> rating,
                                 const std::string& body);

}  // namespace murlowen::registration
