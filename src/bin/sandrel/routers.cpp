#include "src/bin/sandrel/routers.hpp"

#include "src/bin/sandrel/installningar.hpp"
#include "src/bin/sandrel/konton.hpp"
#include "src/bin/sandrel/logga.hpp"
#include "src/bin/sandrel/panel.hpp"
#include "src/bin/sandrel/produkter.hpp"
#include "src/bin/sandrel/rutnat.hpp"
#include "src/bin/sandrel/tillgodoregister.hpp"
#include "src/bin/sandrel/varden.hpp"

namespace sandrel {

const std::array<Router, kRouterSlots> ROUTERS = {
    tillgodoregister::route,  // the value-document register, /vd/
    installningar::route,  // VAT rates, function concepts, card payment, card terminals, discovered services
    konton::route,  // chart of accounts and voucher preview
    logga::route,  // receipt logo
    varden::route,  // value documents editor
    produkter::route,  // products and product groups
    rutnat::route,  // button grid, button images, key bindings
    panel::route,  // panel functions
};

}  // namespace sandrel
