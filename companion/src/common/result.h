#pragma once
// Failures are values: an operation returns its result or a failure text.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vc {

struct Failure {
    std::string message;
    int os_error = 0;  // the operating system's error code, when the failure came from it
};

inline Failure failure(std::string message, int os_error = 0) {
    return Failure{std::move(message), os_error};
}

// A value of T, or a failure of E. With the default E, error() is the failure text.
template <class T, class E = Failure>
class [[nodiscard]] Result {
public:
    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    Result(E f) : data_(std::in_place_index<1>, std::move(f)) {}

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(data_); }
    T const& value() const& { return std::get<0>(data_); }
    T&& value() && { return std::get<0>(std::move(data_)); }
    T& operator*() & { return value(); }
    T const& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    T const* operator->() const { return &value(); }

    E const& failure() const { return std::get<1>(data_); }
    decltype(auto) error() const {
        if constexpr (std::is_same_v<E, Failure>) {
            return (failure().message);
        } else {
            return (failure());
        }
    }

private:
    std::variant<T, E> data_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure f) : failure_(std::move(f)), ok_(false) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    Failure const& failure() const { return failure_; }
    std::string const& error() const { return failure_.message; }

private:
    Failure failure_;
    bool ok_ = true;
};

inline Result<void> success() {
    return {};
}

}  // namespace vc
