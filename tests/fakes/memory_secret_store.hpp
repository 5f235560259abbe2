/*
 * Keeps account and data pairs in a map behind one mutex. The three overridden operations look at
 * their own switch first and return an error with the map untouched when it is set. The put and
 * get methods work on the same map, so a test can arrange an entry beforehand or check what a
 * refused call left in place.
 */
#pragma once
// An in-memory credential store for unit tests, with switches that make each operation fail.
#include <map>
#include <mutex>
#include <string>

#include "registration/secret_store.hpp"

namespace murlowen::testing {

class MemorySecretStore final : public registration::SecretStore {
 public:
  util::Result<std::optional<std::string>> lookup(std::string_view account) override {
    std::lock_guard lock(mutex_);
    if (fail_lookup) return util::Error("lookup refused by the test");
    const auto it = items_.find(std::string(account));
    // An unknown account is a success that holds no value, which callers can tell apart from a
    // failed lookup.
    if (it == items_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  util::Result<void> store(std::string_view account, std::string_view data) override {
    std::lock_guard lock(mutex_);
    if (fail_store) return util::Error("store refused by the test");
    // Replaces the data of an account that is already there.
    items_[std::string(account)] = std::string(data);
    return {};
  }
  util::Result<void> remove(std::string_view account) override {
    std::lock_guard lock(mutex_);
    if (fail_remove) return util::Error("remove refused by the test");
    // Removing an absent account changes nothing and still succeeds.
    items_.erase(std::string(account));
    return {};
  }

  // Direct access for arranging and checking, bypassing the switches.
  void put(const std::string& account, const std::string& data) {
    std::lock_guard lock(mutex_);
    items_[account] = data;
  }
  std::optional<std::string> get(const std::string& account) const {
    std::lock_guard lock(mutex_);
    const auto it = items_.find(account);
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }

  bool fail_lookup = false;
  bool fail_store = false;
  bool fail_remove = false;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> items_;
};

}  // namespace murlowen::testing
