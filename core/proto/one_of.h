// core/proto/one_of.h: the value of an enumeration with data (see
// VORO_VARIANTS in core/proto/record.h).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>

namespace proto {

// The value of an enumeration with data: exactly one of Alts, stored in
// place. Unlike std::variant, whose storage nests one level per alternative,
// every operation here is one call through a small table made per
// alternative, so enumerations of hundreds of variants stay cheap to copy,
// compare and compile. Alternatives are default-constructible, comparable and
// have non-throwing moves (records always do); a moved-from value holds its
// moved-from alternative.
template <class... Alts>
class OneOf {
  static_assert(sizeof...(Alts) > 0);
  template <class F, class...>
  struct First_ {
    using type = F;
  };
  using First = typename First_<Alts...>::type;

  static constexpr std::size_t max_of(std::initializer_list<std::size_t> sizes) {
    std::size_t m = 1;
    for (std::size_t s : sizes) m = s > m ? s : m;
    return m;
  }

  struct Ops {
    std::size_t index;
    void (*destroy)(void*) noexcept;
    void (*copy)(void*, const void*);
    void (*move)(void*, void*) noexcept;
    bool (*equal)(const void*, const void*);
  };
  template <class A>
  static void destroy_one(void* p) noexcept {
    static_cast<A*>(p)->~A();
  }
  template <class A>
  static void copy_one(void* to, const void* from) {
    ::new (to) A(*static_cast<const A*>(from));
  }
  template <class A>
  static void move_one(void* to, void* from) noexcept {
    ::new (to) A(std::move(*static_cast<A*>(from)));
  }
  template <class A>
  static bool equal_one(const void* a, const void* b) {
    return *static_cast<const A*>(a) == *static_cast<const A*>(b);
  }

 public:
  static constexpr std::size_t count = sizeof...(Alts);
  // The position of A among the alternatives (count when it is none of them).
  template <class A>
  static constexpr std::size_t index_of = [] {
    constexpr bool same[] = {std::is_same_v<A, Alts>...};
    for (std::size_t i = 0; i < count; ++i)
      if (same[i]) return i;
    return count;
  }();
  template <class A>
  static constexpr bool holds = index_of<std::remove_cvref_t<A>> < count;

  OneOf() { construct<First>(First{}); }
  template <class A>
    requires holds<A>
  OneOf(A&& alt) {
    construct<std::remove_cvref_t<A>>(std::forward<A>(alt));
  }
  OneOf(const OneOf& o) : ops_(o.ops_) { ops_->copy(buf_, o.buf_); }
  OneOf(OneOf&& o) noexcept : ops_(o.ops_) { ops_->move(buf_, o.buf_); }
  OneOf& operator=(const OneOf& o) {
    if (this != &o) *this = OneOf(o);
    return *this;
  }
  OneOf& operator=(OneOf&& o) noexcept {
    if (this != &o) {
      ops_->destroy(buf_);
      ops_ = o.ops_;
      ops_->move(buf_, o.buf_);
    }
    return *this;
  }
  ~OneOf() { ops_->destroy(buf_); }

  std::size_t index() const { return ops_->index; }
  template <class A>
  bool is() const {
    static_assert(holds<A>, "not an alternative of this enumeration");
    return ops_->index == index_of<A>;
  }
  template <class A>
  const A* get_if() const {
    return is<A>() ? std::launder(reinterpret_cast<const A*>(buf_)) : nullptr;
  }
  template <class A>
  A* get_if() {
    return is<A>() ? std::launder(reinterpret_cast<A*>(buf_)) : nullptr;
  }
  // Makes a default A the value and gives it.
  template <class A>
  A& emplace() {
    A fresh{};
    ops_->destroy(buf_);
    construct<A>(std::move(fresh));
    return *get_if<A>();
  }
  // fn(alternative) on the alternative held; every alternative's call must
  // give the same type.
  template <class Fn>
  decltype(auto) visit(Fn&& fn) const {
    using R = decltype(fn(std::declval<const First&>()));
    static constexpr R (*calls[])(const void*, Fn&) = {
        [](const void* p, Fn& f) -> R { return f(*static_cast<const Alts*>(p)); }...};
    return calls[index()](buf_, fn);
  }
  template <class Fn>
  decltype(auto) visit(Fn&& fn) {
    using R = decltype(fn(std::declval<First&>()));
    static constexpr R (*calls[])(void*, Fn&) = {[](void* p, Fn& f) -> R { return f(*static_cast<Alts*>(p)); }...};
    return calls[index()](buf_, fn);
  }

  friend bool operator==(const OneOf& a, const OneOf& b) {
    return a.ops_->index == b.ops_->index && a.ops_->equal(a.buf_, b.buf_);
  }

 private:
  template <class A>
  static constexpr Ops ops_of{index_of<A>, &destroy_one<A>, &copy_one<A>, &move_one<A>, &equal_one<A>};

  template <class A, class From>
  void construct(From&& from) {
    ::new (static_cast<void*>(buf_)) A(std::forward<From>(from));
    ops_ = &ops_of<A>;
  }

  alignas(Alts...) unsigned char buf_[max_of({sizeof(Alts)...})];
  const Ops* ops_;
};

}  // namespace proto
