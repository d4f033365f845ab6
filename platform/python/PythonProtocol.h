// The source of the host's Python module (the protocol between the host and a script class).
#pragma once

extern const char* const c_pythonProtocolSource;
