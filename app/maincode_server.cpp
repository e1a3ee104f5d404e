#include "maincode.h"

void MainCode::qml_startServer() {}
