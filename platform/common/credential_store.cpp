/*
 * Turns a credential error into a message, adding the detail for two kinds.
 */
#include "platform/credential_store.h"

namespace zorvik::platform {

std::string CredentialError::text() const {
  switch (kind) {
    case CredentialErrorKind::NotFound: return "no credential entry";
    case CredentialErrorKind::InvalidName: return "invalid credential name: " + detail;
    case CredentialErrorKind::BadSecret: return "the stored secret is not text";
    // Leaves the switch for the general message below.
    case CredentialErrorKind::Store: break;
  }
  return "credential store: " + detail;
}

}  // namespace zorvik::platform
