#pragma once
// What the benchmark's door and its callers agree on: the mark the door
// writes when it is ready and the pattern it floods with. The pattern is
// printable, so nothing on the way (Telnet, a terminal) changes it, and its
// period is no divisor of the ring sizes, so a byte lost or repeated at a
// ring's wrap shows.

#include <cstddef>
#include <cstdint>
#include <string>

constexpr char BenchReadyMark[] = "[bench door ready]";
constexpr uint64_t BenchPatternPeriod = 90;
// The door writes this much at a time.
constexpr uint64_t FloodPiece = 4096;

inline char BenchPatternByte(uint64_t Index) { return static_cast<char>('!' + Index % BenchPatternPeriod); }

inline std::string BenchPatternRun(uint64_t From, size_t Length) {
  std::string Run(Length, '\0');
  for (size_t Each = 0; Each < Length; ++Each) Run[Each] = BenchPatternByte(From + Each);
  return Run;
}
