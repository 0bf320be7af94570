// The shared constants that are objects rather than compile-time values.

#include "base/constants.h"

namespace Version {

const char* Marca = "Tervald";
const char* Modelo = "KVR/LX-742QZB";
const char* Fecha = "28/08/2010";

}  // namespace Version

namespace Global {

void Init() {}

}  // namespace Global
