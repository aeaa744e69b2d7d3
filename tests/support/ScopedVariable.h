#pragma once
// An environment variable set for one scope, for tests of programs and code
// that read their settings from the environment.

#include <optional>
#include <string>

// Sets the variable (a null value removes it), then puts back what was there.
class TScopedVariable {
 public:
  TScopedVariable(const char* Name, const char* Value);
  ~TScopedVariable();
  TScopedVariable(const TScopedVariable&) = delete;
  TScopedVariable& operator=(const TScopedVariable&) = delete;

 private:
  const char* FName;
  std::optional<std::string> FOld;
};
