#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace vellorin::base {

template <class Signature>
class FunctionRef;

// A callable passed down a call without being stored: it refers to the
// caller's callable, which must outlive the call, and never allocates, so it
// serves where memory may have run out (std::function allocates for any
// lambda that captures more than two pointers).
template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef> &&
                                              std::is_invocable_r_v<R, F&, Args...>>>
  // NOLINTNEXTLINE(google-explicit-constructor): taken where a callable is passed
  FunctionRef(F&& f) noexcept
      : callable_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* callable, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(callable))(std::forward<Args>(args)...);
        }) {}

  R operator()(Args... args) const { return call_(callable_, std::forward<Args>(args)...); }

 private:
  void* callable_;
  R (*call_)(void*, Args...);
};

}  // namespace vellorin::base
