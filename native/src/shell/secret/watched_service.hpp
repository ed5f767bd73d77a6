#pragma once

// A Secret Service proxy that marks, on the cancellable of the call it shows
// the desktop's own prompt for (a keyring to unlock or to make), that a prompt
// opened and whether it is still open: a wait on a person is told apart from a
// slow service, and a refusal from a failure.

#include <libsecret/secret.h>

namespace crm::secret {

// The type to open the service with (secret_service_open).
GType watched_service_type();

// Whether the service showed a prompt for the call given this cancellable.
bool prompted_for(GCancellable* cancellable);
// Whether that prompt is open now.
bool prompt_open_for(GCancellable* cancellable);

} // namespace crm::secret
