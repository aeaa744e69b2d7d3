#pragma once
// Host names and the machine's own addresses: the server names itself and
// finds the address it serves on through these at start-up.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct THostEntry {
  std::string Name;
  std::vector<std::string> Aliases;
  int AddressType = 2;  // IPv4
  int Length = 4;
  std::vector<std::array<uint8_t, 4>> Addresses;
};

int GetHostName(std::string& Name);
// 0 or a Winsock error number (11001 unknown name, 11004 no address record).
int GetHostByName(const std::string& Name, THostEntry& Entry);
int GetHostByAddr(const std::array<uint8_t, 4>& Address, THostEntry& Entry);
// The addresses of the machine's own interfaces, IPv4 and IPv6 (link-local
// ones left out: they need a zone to be reached).
std::vector<std::string> LocalInterfaceAddresses();
