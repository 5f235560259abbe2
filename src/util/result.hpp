#pragma once
// Result<T>: a value or an Error. An Error is a chain of short context texts over a cause, the
// outermost first: commands answer only the outermost text, log lines may print the whole chain.
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace murlowen::util {

class Error {
 public:
  explicit Error(std::string cause) { chain_.push_back(std::move(cause)); }

  // Wraps this error in an outer context text.
  Error context(std::string outer) && {
    chain_.insert(chain_.begin(), std::move(outer));
    return std::move(*this);
  }
  Error context(std::string outer) const& {
    Error copy = *this;
    return std::move(copy).context(std::move(outer));
  }

  // The outermost text: what a command answers.
  const std::string& message() const { return chain_.front(); }
  // The innermost cause.
  const std::string& cause() const { return chain_.back(); }
  const std::vector<std::string>& texts() const { return chain_; }
  // Every text, outermost first, joined with ": ".
  std::string chain() const {
    std::string out;
    for (const auto& part : chain_) {
      if (!out.empty()) out += ": ";
      out += part;
    }
    return out;
  }

 private:
  std::vector<std::string> chain_;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value)
      : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { return std::get<1>(state_); }
  Error&& error() && { return std::get<1>(std::move(state_)); }

  // Adds an outer context to a failure; a success passes through.
  Result context(std::string outer) && {
    if (ok()) return std::move(*this);
    return std::move(*this).error().context(std::move(outer));
  }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}  // NOLINT: implicit on purpose

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const& { return error_; }
  Error&& error() && { return std::move(error_); }

  Result context(std::string outer) && {
    if (ok_) return {};
    return std::move(error_).context(std::move(outer));
  }

 private:
  Error error_{""};
  bool ok_ = true;
};

inline Error make_error(std::string text) {
  return Error(std::move(text));
}

}  // namespace murlowen::util
