#include "platform/python/PythonInterpreter.h"

#include "platform/python/PythonArrays.h"
#include "platform/python/PythonProtocol.h"
#include "platform/python/PythonValues.h"
#include "platform/raster/RasterErrors.h"
#include "interfaces/python.h"

#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace python {
namespace {

PyObject* g_protocol = nullptr;
HRESULT g_started = E_FAIL;

bool StartInterpreter()
{
    PyConfig config;
    // Isolated: the environment's PYTHON* variables, the user's site folder and the current
    // folder do not reach the interpreter; the standard library is the one the library was
    // built against, whatever python3 comes first on PATH.
    PyConfig_InitIsolatedConfig(&config);
    config.install_signal_handlers = 0;
    // Scripts are read where they lie; no bytecode is written beside them.
    config.write_bytecode = 0;
    PyStatus status = PyConfig_SetBytesString(&config, &config.home, TOVI_PYTHON_HOME);
    if (!PyStatus_Exception(status))
        status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    return !PyStatus_Exception(status);
}

PyObject* LoadProtocol()
{
    Ref code(Py_CompileString(c_pythonProtocolSource, "<tovi raster function protocol>", Py_file_input));
    return code ? PyImport_ExecCodeModule("_tovi_raster_function_protocol", code.Get()) : nullptr;
}

void Start()
{
    if (!StartInterpreter())
        return;
    if (ImportNumpy() && (g_protocol = LoadProtocol()) != nullptr)
        g_started = S_OK;
    else
        PyErr_Print();
    // The thread that started the interpreter lets go of it, so that any thread may take it.
    PyEval_SaveThread();
}

}  // namespace

HRESULT EnsureInterpreter()
{
    static std::once_flag once;
    std::call_once(once, Start);
    if (FAILED(g_started))
        return RasterUtil::ChainError(E_FAIL, IID_IGPPythonRasterFunction, L"PythonRasterFunction",
                                      L"the embedded Python interpreter or numpy could not be started");
    return S_OK;
}

PyObject* ProtocolModule() { return g_protocol; }

HRESULT ReportPythonError()
{
    if (!PyErr_Occurred())
        return E_FAIL;
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value && traceback)
        PyException_SetTraceback(value, traceback);
    Ref keepType(type), keepValue(value), keepTraceback(traceback);
    Ref text(PyObject_CallMethod(g_protocol, "format_exception", "O", value ? value : Py_None));
    std::wstring message = text ? TextOf(text.Get()) : std::wstring(L"a Python exception that cannot be shown");
    PyErr_Clear();
    return RasterUtil::ChainError(PYTHON_E_SCRIPT_FAILED, IID_IGPPythonRasterFunction, L"PythonRasterFunction",
                                  message.c_str());
}

WorkingFolderKept::WorkingFolderKept() : m_folder(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

WorkingFolderKept::~WorkingFolderKept()
{
    if (m_folder < 0)
        return;
    [[maybe_unused]] const int moved = fchdir(m_folder);
    close(m_folder);
}

}  // namespace python
