/*
 * Implements a copyable box around a heap-allocated JSON value. Copies are deep and moves hand
 * over the pointer, so the state without a pointer has to be handled in copying and in both forms
 * of get.
 */
#include "json/generic.h"

#include <nlohmann/json.hpp>

namespace tavix {

namespace {
const nlohmann::json& empty_object() {
  static const nlohmann::json kEmpty = nlohmann::json::object();
  return kEmpty;
}
}  // namespace

GenericJson::GenericJson() = default;
GenericJson::GenericJson(const nlohmann::json& v) : v_(std::make_unique<nlohmann::json>(v)) {}
GenericJson::GenericJson(nlohmann::json&& v)
    : v_(std::make_unique<nlohmann::json>(std::move(v))) {}
GenericJson::GenericJson(const GenericJson& other) {
  if (other.v_) v_ = std::make_unique<nlohmann::json>(*other.v_);
}
// A box without a pointer stands for the empty object: default and moved-from
// boxes cost no allocation and moves cannot fail.
GenericJson::GenericJson(GenericJson&& other) noexcept = default;
GenericJson& GenericJson::operator=(const GenericJson& other) {
  if (this != &other) v_ = other.v_ ? std::make_unique<nlohmann::json>(*other.v_) : nullptr;
  return *this;
}
GenericJson& GenericJson::operator=(GenericJson&& other) noexcept = default;
GenericJson::~GenericJson() = default;

nlohmann::json& GenericJson::get() {
  // Writing needs a value of the box's own, so the first mutable access allocates one; the const
  // form returns the shared empty object instead.
  if (!v_) v_ = std::make_unique<nlohmann::json>(nlohmann::json::object());
  return *v_;
}
const nlohmann::json& GenericJson::get() const { return v_ ? *v_ : empty_object(); }

// Comparing through the const get makes a box without a pointer equal to one that holds {}.
bool operator==(const GenericJson& a, const GenericJson& b) { return a.get() == b.get(); }

}  // namespace tavix
