// What a name search may find in another build's tree, under the module's name: a module of
// another interface version, or (without ZDV_FOREIGN_VERSION) one from before interfaces had a
// version, whose only symbol is not the entry this build looks for.
#include "tls/module.h"

#ifdef ZDV_FOREIGN_VERSION
extern "C" __attribute__((visibility("default"))) const zdv_tls_module* zdv_tls_entry() {
    static const zdv_tls_module other = {ZDV_FOREIGN_VERSION, sizeof(zdv_tls_module)};
    return &other;
}
#else
extern "C" __attribute__((visibility("default"))) const void* zdv_tls_provider() {
    static const int anything = 0;  // no table of this interface, whatever a caller makes of it
    return &anything;
}
#endif
