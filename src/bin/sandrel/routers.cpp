#include "src/bin/sandrel/routers.hpp"

#include "src/bin/sandrel/rutnat.hpp"
#include "src/bin/sandrel/tillgodoregister.hpp"
#include "src/bin/sandrel/varden.hpp"

namespace sandrel {

const std::array<Router, kRouterSlots> ROUTERS = {
    tillgodoregister::route,  // the value-document register, /vd/
    nullptr,  // VAT rates, function concepts, card payment, card terminals, discovered services
    nullptr,  // chart of accounts and voucher preview
    nullptr,  // receipt logo
    varden::route,  // value documents editor
    nullptr,  // products and product groups
    rutnat::route,  // button grid, button images, key bindings
    nullptr,  // panel functions
};

}  // namespace sandrel
