#pragma once

namespace plim::linux_desktop {

// Registers Qt D-Bus's own value types with the meta-type system on the calling (main) thread.
// Qt 6.4 registers them lazily, from whichever thread first needs one; when its D-Bus thread
// and the main thread race for that, one of them meets a type that is not there yet and prints
// "Trying to construct an instance of an invalid type" (seen on about one `plim status` in six).
// Call before the first D-Bus connection.
void registerQtDBusTypes();

}  // namespace plim::linux_desktop
