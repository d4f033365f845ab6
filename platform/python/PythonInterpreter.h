// The process's embedded Python interpreter: started once, isolated from the user's environment
// (PYTHONHOME, PYTHONPATH, user site folders, another python3 first on PATH), never finalised
// (numpy cannot be started twice). Any thread may call into it while it holds a GilLock.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "platform/win/winbase.h"

namespace python {

// Starts the interpreter and numpy on the first call: S_OK, or E_FAIL (with error information)
// on every call when they cannot start.
HRESULT EnsureInterpreter();

// The host's protocol module (borrowed; valid once EnsureInterpreter succeeded, under the GIL).
PyObject* ProtocolModule();

// The calling thread holds the interpreter's lock for its lifetime.
class GilLock {
public:
    GilLock() : m_state(PyGILState_Ensure()) {}
    ~GilLock() { PyGILState_Release(m_state); }
    GilLock(const GilLock&) = delete;
    GilLock& operator=(const GilLock&) = delete;

private:
    PyGILState_STATE m_state;
};

// The process's working folder, put back when this goes out of scope: a script that changes it
// (os.chdir) must not move the relative paths of the rest of the process. Held around every call
// into a script.
class WorkingFolderKept {
public:
    WorkingFolderKept();
    ~WorkingFolderKept();
    WorkingFolderKept(const WorkingFolderKept&) = delete;
    WorkingFolderKept& operator=(const WorkingFolderKept&) = delete;

private:
    int m_folder;  // -1 when the working folder could not be opened (removed, say)
};

// Owns one reference.
class Ref {
public:
    Ref() = default;
    explicit Ref(PyObject* object) : m_object(object) {}
    Ref(Ref&& other) noexcept : m_object(other.Detach()) {}
    Ref& operator=(Ref&& other) noexcept
    {
        Py_XDECREF(m_object);
        m_object = other.Detach();
        return *this;
    }
    ~Ref() { Py_XDECREF(m_object); }
    PyObject* Get() const { return m_object; }
    PyObject* Detach()
    {
        PyObject* object = m_object;
        m_object = nullptr;
        return object;
    }
    explicit operator bool() const { return m_object != nullptr; }

private:
    PyObject* m_object = nullptr;
};

// Takes the pending Python exception and reports it as SCRIPT_E_EXCEPTION with its message and
// traceback in the thread's error information (E_FAIL when none is pending).
HRESULT ReportPythonError();

}  // namespace python
