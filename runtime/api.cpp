#include "runtime/api.h"

namespace py {

const RuntimeApi* runtime_api = nullptr;

}  // namespace py
