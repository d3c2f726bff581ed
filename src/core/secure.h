// Memory for secrets: an allocator that overwrites every block with zeros
// before it goes back to the heap, and the text and byte types built on it.
// The vault keeps its entries, keys and plaintexts in these types; an answer
// that carries a secret travels to the page in SecretString, so a copy that
// is dropped, or a buffer that a string outgrows, leaves nothing behind.
// Stateless; any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavix {

// Overwrites n bytes with zeros in a way the optimiser may not drop.
void secure_zero(void* p, std::size_t n);

template <typename T>
struct SecureAllocator {
  using value_type = T;
  SecureAllocator() noexcept = default;
  template <typename U>
  SecureAllocator(const SecureAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    secure_zero(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <typename U>
  bool operator==(const SecureAllocator<U>&) const noexcept { return true; }
};

using SecretString = std::basic_string<char, std::char_traits<char>, SecureAllocator<char>>;
using SecretBytes = std::vector<unsigned char, SecureAllocator<unsigned char>>;

// Zeros the whole allocated buffer of a text (its inline buffer included)
// and leaves it empty.
void wipe(SecretString& s);
void wipe(std::string& s);
void wipe(SecretBytes& b);

inline std::string_view view(const SecretString& s) { return {s.data(), s.size()}; }
inline SecretString secret(std::string_view s) { return SecretString(s.data(), s.size()); }
inline std::string plain(const SecretString& s) { return std::string(s.data(), s.size()); }

}  // namespace tavix
