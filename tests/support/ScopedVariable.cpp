/*
 * Saves any earlier value of the variable, sets or removes it, and on destruction restores that
 * value or removes the variable.
 */
#include "support/ScopedVariable.h"

#include <cstdlib>

TScopedVariable::TScopedVariable(const char* Name, const char* Value) : FName(Name) {
  if (const char* Old = std::getenv(Name)) FOld = Old;
  if (Value)
    ::setenv(Name, Value, 1);
  else
    ::unsetenv(Name);
}

TScopedVariable::~TScopedVariable() {
  if (FOld)
    ::setenv(FName, FOld->c_str(), 1);
  else
    ::unsetenv(FName);
}
