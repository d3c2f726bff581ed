// DDC/CI through the ddcutil program, run with an argument vector: `detect
// --terse` lists the displays with their I2C bus and DRM connector; VCP
// 0x10 (brightness) is read with `getvcp 10 --brief` and set with `setvcp`.
//
// Threads: keeps no state; safe from the brightness thread and the status
// probe at once.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/edge_ports.h"

namespace tavix::edge {

inline constexpr std::string_view kDdcutilPath = "/usr/bin/ddcutil";
inline constexpr std::chrono::seconds kDdcutilDeadline{10};

// The displays of a `detect --terse` listing that have a bus ("Invalid
// display" blocks included only when they name one).
std::vector<platform::DdcDisplay> parse_detect(std::string_view text);
// "VCP 10 C 50 100" → current 50, maximum 100.
Result<platform::VcpReading> parse_brightness(std::string_view text);

// What a failed run says, as one line a settings row can show: its standard
// error (else its output) with the line breaks made blanks, at most
// kFailureLines lines of it, named as ddcutil's; "exit N" when it said nothing.
inline constexpr std::size_t kFailureLines = 3;
std::string failure_text(std::string_view err, std::string_view out, int exit_code);

class DdcutilBus : public platform::DdcBus {
 public:
  Result<std::vector<platform::DdcDisplay>> detect() override;
  Result<platform::VcpReading> read(int bus) override;
  Status write(int bus, std::uint32_t value) override;
};

}  // namespace tavix::edge
