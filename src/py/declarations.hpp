#pragma once

// What a binding file declares: each callable as its name, its parameter table and a handler
// that receives one converted value per parameter. A declaration that disagrees with its own
// table (a rule of the table broken, an argument too many or too few, an argument whose type is
// not its kind's) does not compile.

#include "py/borrow.hpp"
#include "py/parameters.hpp"

#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace telm::py {

// What a declaration adds to its class or module.
enum class Role { Method, StaticMethod, Function, Constructor, Repr };

namespace detail {

template <class... A>
struct FirstOf {
  using type = void;
};
template <class A0, class... A>
struct FirstOf<A0, A...> {
  using type = std::remove_cvref_t<A0>;
};

template <class Fn>
struct HandlerSignature;
template <class R, class... A>
struct HandlerSignature<R (*)(A...)> {
  using Result = R;
  using Arguments = std::tuple<std::remove_cvref_t<A>...>;
  using First = typename FirstOf<A...>::type;  // void for a handler without arguments
};

// The argument types a handler must take: the leading ones, then ValueOf each parameter's kind.
template <const auto& Params, class Leading, class = std::make_index_sequence<std::span<const Param>(Params).size()>>
struct ExpectedArguments;
template <const auto& Params, class... Leading, std::size_t... I>
struct ExpectedArguments<Params, std::tuple<Leading...>, std::index_sequence<I...>> {
  using type = std::tuple<Leading..., ValueOf<std::span<const Param>(Params)[I].kind>...>;
};

// `Leading` are the arguments before the parameters: the instance, the type or none.
template <const auto& Params, class Fn, class... Leading>
consteval bool check_declaration() {
  constexpr std::span<const Param> params = Params;
  static_assert(defaults_suit_kinds(params), "a parameter's default does not suit its kind");
  static_assert(required_come_first(params), "a required parameter follows one with a default");
  static_assert(names_are_distinct(params), "two parameters share a name");
  static_assert(instance_types_given(params), "an Instance parameter, and only it, names its class");
  using Arguments = typename HandlerSignature<Fn>::Arguments;
  constexpr bool arity_matches = std::tuple_size_v<Arguments> == sizeof...(Leading) + params.size();
  static_assert(arity_matches, "the handler takes a different number of arguments than its parameter table declares");
  static_assert(!arity_matches ||
                    std::is_same_v<Arguments, typename ExpectedArguments<Params, std::tuple<Leading...>>::type>,
                "a handler argument's type is not the one of its parameter's kind (see ValueOf)");
  static_assert(std::is_same_v<typename HandlerSignature<Fn>::Result, PyObject*>,
                "a handler returns a new reference, or nullptr with an exception set");
  return true;
}

}  // namespace detail

// An instance method: the handler takes the instance, then the parameters.
template <class Native, const auto& Params, class Fn>
struct Method {
  static constexpr Role kRole = Role::Method;
  static constexpr std::span<const Param> params = Params;
  using Owner = Native;
  const char* name;
  BorrowMode borrow;  // of the instance, for the whole call
  Fn handler;
};

// A static method (Owner is its class) or a module function (Owner is void): the handler takes
// the parameters only.
template <class Native, const auto& Params, class Fn>
struct Function {
  static constexpr Role kRole = std::is_void_v<Native> ? Role::Function : Role::StaticMethod;
  static constexpr std::span<const Param> params = Params;
  using Owner = Native;
  const char* name;
  Fn handler;
};

// The constructor: the handler takes the type to instantiate, then the parameters.
template <class Native, const auto& Params, class Fn>
struct Constructor {
  static constexpr Role kRole = Role::Constructor;
  static constexpr std::span<const Param> params = Params;
  using Owner = Native;
  Fn handler;
};

// repr(): `render` takes the instance and returns its text, or a new str object.
template <class Native, class Fn>
struct Repr {
  static constexpr Role kRole = Role::Repr;
  using Owner = Native;
  BorrowMode borrow;
  Fn render;
};

// The instance's class is the type of the handler's first argument.
template <const auto& Params = kNoParams, class Handler>
constexpr auto method(const char* name, BorrowMode borrow, Handler handler) {
  using Fn = decltype(+handler);
  using Native = typename detail::HandlerSignature<Fn>::First;
  static_assert(!std::is_void_v<Native>, "an instance method's handler takes the instance first");
  static_assert(detail::check_declaration<Params, Fn, Native>());
  return Method<Native, Params, Fn>{name, borrow, +handler};
}

template <class Native, const auto& Params = kNoParams, class Handler>
constexpr auto static_method(const char* name, Handler handler) {
  using Fn = decltype(+handler);
  static_assert(detail::check_declaration<Params, Fn>());
  return Function<Native, Params, Fn>{name, +handler};
}

template <const auto& Params = kNoParams, class Handler>
constexpr auto function(const char* name, Handler handler) {
  return static_method<void, Params>(name, handler);
}

template <class Native, const auto& Params, class Handler>
constexpr auto constructor(Handler handler) {
  using Fn = decltype(+handler);
  static_assert(detail::check_declaration<Params, Fn, PyTypeObject*>());
  return Constructor<Native, Params, Fn>{+handler};
}

template <class Handler>
constexpr auto repr(BorrowMode borrow, Handler render) {
  using Fn = decltype(+render);
  using Signature = detail::HandlerSignature<Fn>;
  static_assert(std::tuple_size_v<typename Signature::Arguments> == 1, "repr's render takes the instance only");
  static_assert(std::is_same_v<typename Signature::Result, std::string> ||
                    std::is_same_v<typename Signature::Result, PyObject*>,
                "repr's render returns the text or a new str object");
  return Repr<typename Signature::First, Fn>{borrow, +render};
}

}  // namespace telm::py
