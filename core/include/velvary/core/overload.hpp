#pragma once
// One visitor made of several lambdas, for std::visit over the party's variants.

namespace velvary::core {

template <typename... F>
struct Overload : F... {
    using F::operator()...;
};
template <typename... F>
Overload(F...) -> Overload<F...>;

}  // namespace velvary::core
