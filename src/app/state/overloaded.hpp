// One visitor made of several lambdas, for std::visit over the window's variants.
#pragma once

namespace loader::app {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace loader::app
