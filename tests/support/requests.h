#pragma once

#include <string>
#include <vector>

#include "compose/notification.h"
#include "compose/text8.h"

namespace zdv::test {

// A notification as a fresh dialog form composes it (the alarm type taken from its list).
Notification FreshNotification();

// The notification with these fields, in order (an empty name or value leaves a slot unsent).
Notification WithFields(std::vector<Notification::Field> fields,
                        Notification n = FreshNotification());

// The request text composed from `n`, in `encoding` (UTF-8 unless given); a refusal throws, with
// what was refused, and so fails the calling test.
std::string Compose(const Notification& n, const char* encoding = "UTF-8");

// The request a fresh form composes, in UTF-8.
std::string ComposedRequest();

// Every pair filled, 100-character names and values: the notification the composing figures use.
Notification FullNotification();

}  // namespace zdv::test
