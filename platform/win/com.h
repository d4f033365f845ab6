// Core COM interfaces. Every interface is an abstract struct with no data and no virtual
// destructor, so its virtual table is exactly the COM slot list under the Itanium ABI.
// `InterfaceBase` names the interface an interface extends; a class that answers an interface
// also answers each of its bases (see IidOf / interface maps).
#pragma once

#include "platform/win/wintypes.h"

// Declares binary interfaces as abstract structs and ties them to their identifiers at compile
// time. TOVI_DECLARE_IID specialises IidOf, which leads from a type to its IID, and InterfaceBase
// leads from an interface to its parent until IUnknown, which has none. Callers reach a method by
// its position: in IStream, IUnknown fills slots 0 to 2, ISequentialStream 3 and 4, and Seek is 5.
// Method order, signatures and struct layouts are therefore a contract with separately built
// callers. The primary template has no definition, so IidOf fails to compile for an undeclared
// interface.
template <class Interface>
struct IidOf;  // IidOf<I>::value is the interface identifier of I

// The forward declaration lets identifiers be listed before the structs are defined. The value
// member is a reference, so it names the same object as the IID constant. Use the macro at
// namespace scope, since it specialises a template.
#define TOVI_DECLARE_IID(Interface, text)                       \
    struct Interface;                                           \
    inline constexpr IID IID_##Interface = GuidFromText(text);  \
    template <>                                                 \
    struct IidOf<Interface> {                                   \
        static constexpr const IID& value = IID_##Interface;    \
    };

#define TOVI_DECLARE_CLSID(Class, text) inline constexpr CLSID CLSID_##Class = GuidFromText(text);

// ---------------------------------------------------------------------------------------------
// Well-known identifiers keep their public values.
// ---------------------------------------------------------------------------------------------
TOVI_DECLARE_IID(IUnknown, "00000000-0000-0000-C000-000000000046")
TOVI_DECLARE_IID(IClassFactory, "00000001-0000-0000-C000-000000000046")
TOVI_DECLARE_IID(ISequentialStream, "0C733A30-2A1C-11CE-ADE5-00AA0044773D")
TOVI_DECLARE_IID(IStream, "0000000C-0000-0000-C000-000000000046")
TOVI_DECLARE_IID(IPersist, "0000010C-0000-0000-C000-000000000046")
TOVI_DECLARE_IID(IPersistStream, "00000109-0000-0000-C000-000000000046")
TOVI_DECLARE_IID(IRunnableObject, "00000126-0000-0000-C000-000000000046")
TOVI_DECLARE_IID(ISupportErrorInfo, "DF0B3D60-548F-101B-8E65-08002B2BD119")
TOVI_DECLARE_IID(IErrorInfo, "1CF2B120-547D-101B-8E65-08002B2BD119")
TOVI_DECLARE_IID(ICreateErrorInfo, "22F03340-547D-101B-8E65-08002B2BD119")
TOVI_DECLARE_IID(IErrorRecords, "0C733A67-2A1C-11CE-ADE5-00AA0044773D")
TOVI_DECLARE_IID(IConnectionPointContainer, "B196B284-BAB4-101A-B69C-00AA00341D07")
TOVI_DECLARE_IID(IEnumConnectionPoints, "B196B285-BAB4-101A-B69C-00AA00341D07")
TOVI_DECLARE_IID(IConnectionPoint, "B196B286-BAB4-101A-B69C-00AA00341D07")
TOVI_DECLARE_IID(IEnumConnections, "B196B287-BAB4-101A-B69C-00AA00341D07")
TOVI_DECLARE_IID(ICatRegister, "0002E012-0000-0000-C000-000000000046")
TOVI_DECLARE_IID(ICatInformation, "0002E013-0000-0000-C000-000000000046")

TOVI_DECLARE_CLSID(StdComponentCategoriesMgr, "0002E005-0000-0000-C000-000000000046")
inline constexpr CATID CATID_Programmable = GuidFromText("40FC6ED5-2438-11CF-A3DB-080036F12502");

// Platform interfaces whose identifiers are fixed by the platform.
TOVI_DECLARE_IID(IClassID, "9F9650F1-5F49-4041-BA0F-D10BAFF1D7BC")
TOVI_DECLARE_IID(ISingleton, "932AB930-A190-11D1-8467-0000F875B9C6")

// Platform classes of the error machinery (identifiers are the stand-in's own).
TOVI_DECLARE_CLSID(TOVIExtendedErrorInfo, "6E1D3C58-2B0A-4F6C-9C41-7A1E53D0B4A1")
TOVI_DECLARE_CLSID(TOVIErrorInfo, "6E1D3C58-2B0A-4F6C-9C41-7A1E53D0B4A2")

// ---------------------------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------------------------
struct IUnknown {
    // On success the pointer already carries a reference that the caller must release. Asking any
    // interface of one object for IUnknown must give the same pointer, as that is how identity is
    // compared.
    virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    // The object destroys itself when its last reference goes; with no virtual destructor, it must
    // not be deleted through an interface pointer. The returned count is fit only for diagnostics.
    virtual ULONG Release() = 0;
};

struct IClassFactory : IUnknown {
    using InterfaceBase = IUnknown;
    // A non-null outer asks for aggregation, and iid must then be that of IUnknown, because the
    // outer object needs the inner one's own unknown.
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;
    // Calls come in pairs: a TRUE without its FALSE keeps the server locked in memory.
    virtual HRESULT LockServer(BOOL lock) = 0;
};

struct IRunnableObject : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT GetRunningClass(CLSID* clsid) = 0;
    virtual HRESULT Run(void* bindContext) = 0;
    // Answers a BOOL, so nonzero means running, unlike an HRESULT, where S_OK is 0.
    virtual BOOL IsRunning() = 0;
    virtual HRESULT LockRunning(BOOL lock, BOOL lastUnlockCloses) = 0;
    virtual HRESULT SetContainedObject(BOOL contained) = 0;
};

struct ISupportErrorInfo : IUnknown {
    using InterfaceBase = IUnknown;
    // Lets a caller check that the thread's error information may stem from this interface.
    // S_FALSE means no and is still a success code, so compare with S_OK.
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID iid) = 0;
};

struct IErrorInfo : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT GetGUID(GUID* guid) = 0;
    // The caller owns each BSTR it receives here and frees it with SysFreeString.
    virtual HRESULT GetSource(BSTR* source) = 0;
    virtual HRESULT GetDescription(BSTR* description) = 0;
    virtual HRESULT GetHelpFile(BSTR* helpFile) = 0;
    virtual HRESULT GetHelpContext(DWORD* helpContext) = 0;
};

// The writing side of an error object: fill it here, query it for IErrorInfo, then pass that to
// SetErrorInfo.
struct ICreateErrorInfo : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT SetGUID(REFGUID guid) = 0;
    virtual HRESULT SetSource(LPOLESTR source) = 0;
    virtual HRESULT SetDescription(LPOLESTR description) = 0;
    virtual HRESULT SetHelpFile(LPOLESTR helpFile) = 0;
    virtual HRESULT SetHelpContext(DWORD helpContext) = 0;
};

struct ERRORINFO {
    HRESULT hrError;
    DWORD dwMinor;
    CLSID clsid;
    IID iid;
    DISPID dispid;
};

// Only pointers to it are used here, so the declaration is enough.
struct DISPPARAMS;

struct IErrorRecords : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT AddErrorRecord(ERRORINFO* info, DWORD lookupId, DISPPARAMS* params,
                                   IUnknown* customError, DWORD dynamicErrorId) = 0;
    // Records count from 0, so with a GetRecordCount of 3 the valid numbers are 0 to 2.
    virtual HRESULT GetBasicErrorInfo(ULONG record, ERRORINFO* info) = 0;
    virtual HRESULT GetCustomErrorObject(ULONG record, REFIID iid, IUnknown** object) = 0;
    virtual HRESULT GetErrorInfo(ULONG record, LCID locale, IErrorInfo** info) = 0;
    virtual HRESULT GetErrorParameters(ULONG record, DISPPARAMS* params) = 0;
    virtual HRESULT GetRecordCount(ULONG* count) = 0;
};

struct IPersist : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT GetClassID(CLSID* clsid) = 0;
};

struct ISequentialStream : IUnknown {
    using InterfaceBase = IUnknown;
    // Fewer bytes than asked for can arrive at the end of the stream, so go by the read count and
    // not by the result alone.
    virtual HRESULT Read(void* buffer, ULONG count, ULONG* read) = 0;
    virtual HRESULT Write(const void* buffer, ULONG count, ULONG* written) = 0;
};

// The fixed underlying type keeps these enums as wide as the DWORD parameters and fields that
// carry their values.
enum STREAM_SEEK : DWORD { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };
enum STATFLAG : DWORD { STATFLAG_DEFAULT = 0, STATFLAG_NONAME = 1 };
enum STGTY : DWORD { STGTY_STORAGE = 1, STGTY_STREAM = 2, STGTY_LOCKBYTES = 3, STGTY_PROPERTY = 4 };

// One 64-bit time in steps of 100 nanoseconds since 1601, split in two: high * 4294967296 + low.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct STATSTG {
    // Allocated by Stat and freed by the caller with CoTaskMemFree, unless STATFLAG_NONAME asked
    // for it to be left out.
    LPOLESTR pwcsName;
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

struct IStream : ISequentialStream {
    using InterfaceBase = ISequentialStream;
    // The move is signed, so it can go backwards from the current position or the end. A move of 0
    // from STREAM_SEEK_CUR just reports the position.
    virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER newSize) = 0;
    virtual HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                           ULARGE_INTEGER* written) = 0;
    virtual HRESULT Commit(DWORD flags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) = 0;
    virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) = 0;
    virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
    // The copy shares the stream's bytes but has a seek position of its own.
    virtual HRESULT Clone(IStream** copy) = 0;
};

struct IPersistStream : IPersist {
    using InterfaceBase = IPersist;
    // S_OK means changed and S_FALSE unchanged; a plain success test cannot tell them apart.
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(IStream* stream) = 0;
    // Passing FALSE for clearDirty suits saving a copy, as the object then still counts as
    // changed.
    virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0;
    virtual HRESULT GetSizeMax(ULARGE_INTEGER* size) = 0;
};

struct CONNECTDATA {
    IUnknown* pUnk;
    DWORD dwCookie;
};

struct IConnectionPointContainer;
struct IEnumConnections;

struct IConnectionPoint : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT GetConnectionInterface(IID* iid) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
    // The connection point keeps a reference to the sink until Unadvise receives the same cookie.
    // When the sink also holds the source, that call is what breaks the cycle.
    virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
    virtual HRESULT Unadvise(DWORD cookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** connections) = 0;
};

struct IEnumConnections : IUnknown {
    using InterfaceBase = IUnknown;
    // At the end fewer entries than asked for come back with S_FALSE, and fetched tells how many
    // are valid. The receiver releases the pUnk of each one.
    virtual HRESULT Next(ULONG count, CONNECTDATA* connections, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnections** copy) = 0;
};

struct IEnumConnectionPoints : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT Next(ULONG count, IConnectionPoint** points, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnectionPoints** copy) = 0;
};

struct IConnectionPointContainer : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) = 0;
    // Here iid names an outgoing interface, one that the sink implements and the source calls.
    virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) = 0;
};

struct CATEGORYINFO {
    CATID catid;
    LCID lcid;
    // Stored inline, so a description has at most 127 characters and its terminator.
    OLECHAR szDescription[128];
};

struct ICatRegister : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT RegisterCategories(ULONG count, CATEGORYINFO* infos) = 0;
    virtual HRESULT UnRegisterCategories(ULONG count, CATID* catids) = 0;
    // Implemented categories say what a class offers; the required ones below say what it needs
    // from its container.
    virtual HRESULT RegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID* catids) = 0;
    virtual HRESULT UnRegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID* catids) = 0;
    virtual HRESULT RegisterClassReqCategories(REFCLSID clsid, ULONG count, CATID* catids) = 0;
    virtual HRESULT UnRegisterClassReqCategories(REFCLSID clsid, ULONG count, CATID* catids) = 0;
};

// The platform's class-identity interface: CLSID and registered ProgID of an object.
struct IClassID : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT GetCLSID(GUID* clsid) = 0;
    virtual HRESULT GetProgID(BSTR* progID) = 0;
};

// Answered by the factory of a per-thread singleton class.
struct ISingleton : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT ReleaseInstanceIfUnused() = 0;
};
