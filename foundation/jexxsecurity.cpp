/*
 * Forwards to the platform's pipe access loader, which fills the attributes.
 */
#include "foundation/jexxsecurity.h"

bool InitNullDaclSecurityAttributes(CJexXSecurityAttributes *attributes, std::string *error) {
  return platform::LoadPipeAccess(attributes, error);
}
