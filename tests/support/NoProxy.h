#pragma once
// The HTTP library honours the proxy variables of the environment; tests
// talk to servers on loopback directly, whatever the machine has set.
void ClearProxyVariables();
