// A record field that holds a generic JSON value (a menu row's `args`, the
// card details of an imported item). Records stay cheap to include: the
// value lives behind a pointer so that headers need only json_fwd.
#pragma once

#include <memory>

#include <nlohmann/json_fwd.hpp>

namespace tavix {

class GenericJson {
 public:
  GenericJson();  // an empty object
  GenericJson(const nlohmann::json& v);
  GenericJson(nlohmann::json&& v);
  GenericJson(const GenericJson& other);
  GenericJson(GenericJson&& other) noexcept;
  GenericJson& operator=(const GenericJson& other);
  GenericJson& operator=(GenericJson&& other) noexcept;
  ~GenericJson();

  nlohmann::json& get();
  const nlohmann::json& get() const;

  friend bool operator==(const GenericJson& a, const GenericJson& b);

 private:
  std::unique_ptr<nlohmann::json> v_;
};

}  // namespace tavix
