// The persistable name of a function raster dataset. It names the dataset by a file (its full
// name, a ".afr" or ".amd" path, with the workspace of the file's folder) and by a definition
// (function, arguments, properties and browse name), often both. Open hands out the dataset
// already open under the full name; otherwise it binds a new dataset to the definition, and only
// a name without a definition reads the file. A name with a definition and no file gets a freshly
// generated full name the first time one is needed, so that its dataset can be found again.
//
// Stream form (version 7 written, 0 to 7 read): int16 version; name, name string, category
// (Strings); workspace name (object); [0-3: raster column name (String)]; full name (String);
// [0-3: parent OID (int32), parent table name (object)]; function (object); [2+: int32 argument
// count n]; arguments (n > 0: the n elements of an argument array; else the arguments object);
// [3+: properties (object)]; [3-4: a geometry (object)]; [6+: browse name (String)]; [7+:
// metadata text (String)]. Parts of older versions that no longer serve are read and dropped.
//
// XML form (type FunctionRasterDatasetName): elements Function, Arguments, Properties and
// Metadata.
#pragma once

#include "interfaces/catalog.h"
#include "interfaces/dataset.h"
#include "interfaces/function.h"
#include "interfaces/gdb.h"
#include "interfaces/xml.h"
#include "platform/framework/String.h"
#include "runtime/ClassIds.h"
#include "runtime/Unknown.h"

#include <functional>

class FunctionRasterDatasetName final
    : public ComClass<FunctionRasterDatasetName, IName, IDatasetName, IFunctionRasterDatasetName,
                      IRasterDatasetNameEx, IPersistStream, IDocumentVersionSupport, IXMLSerialize,
                      IXMLVersionSupport, IMetadata, IMetadataEdit, INativeTypeInfo> {
public:
    explicit FunctionRasterDatasetName(IUnknown* outer) : ComClass(outer) {}

    TOVI_CLASS_IDENTITY(FunctionRasterDatasetName)
    TOVI_CLASS_PROGID(FunctionRasterDatasetName)

    // IName. The name string is kept and persisted; it names nothing by itself.
    HRESULT put_NameString(BSTR text) override;
    HRESULT get_NameString(BSTR* text) override;
    // The dataset open under the full name, else a new dataset bound to the definition, else the
    // dataset file of the full name. A definition read from a stream first takes a generated full
    // name. *opened is written only on success.
    HRESULT Open(IUnknown** opened) override;

    // IDatasetName
    HRESULT get_Name(BSTR* name) override;
    HRESULT put_Name(BSTR name) override;
    HRESULT get_Type(toviDatasetType* type) override;
    HRESULT get_Category(BSTR* category) override;
    HRESULT put_Category(BSTR category) override;
    HRESULT get_WorkspaceName(IWorkspaceName** workspaceName) override;
    HRESULT putref_WorkspaceName(IWorkspaceName* workspaceName) override;
    HRESULT get_SubsetNames(IUnknown** names) override;

    // IFunctionRasterDatasetName
    // Any extension other than ".afr" or ".amd" (any letter case) becomes ".afr"; the folder must
    // open as a workspace (E_FAIL otherwise, nothing changed). The file need not exist.
    HRESULT put_FullName(BSTR fullName) override;
    // Composed from the workspace name and the name, or generated, when none was set.
    HRESULT get_FullName(BSTR* fullName) override;
    HRESULT get_Function(IRasterFunction** function) override;
    // The function (or arguments) also goes to the dataset open under this very name object.
    HRESULT putref_Function(IRasterFunction* function) override;
    HRESULT get_Arguments(IUnknown** arguments) override;
    HRESULT putref_Arguments(IUnknown* arguments) override;
    HRESULT putref_Properties(IPropertySet* properties) override;
    HRESULT get_Properties(IPropertySet** properties) override;
    HRESULT put_BrowseName(BSTR browseName) override;
    HRESULT get_BrowseName(BSTR* browseName) override;

    // IRasterDatasetNameEx: the link to the table row that holds the dataset. The raster ID is
    // the parent OID (put_RasterID changes nothing); the parent table is kept as its full name
    // and opened on request. A function raster dataset has no raster name: put_RasterName keeps
    // nothing and get_RasterName answers NULL.
    HRESULT put_RasterID(LONG id) override;
    HRESULT get_RasterID(LONG* id) override;
    HRESULT put_RasterName(BSTR name) override;
    HRESULT get_RasterName(BSTR* name) override;
    HRESULT put_RasterColumnName(BSTR name) override;
    HRESULT get_RasterColumnName(BSTR* name) override;
    // The full name and the name both become identity; nothing is opened.
    HRESULT put_Identity(BSTR identity) override;
    HRESULT get_Identity(BSTR* identity) override;
    HRESULT get_CompleteName(BSTR* name) override { return get_FullName(name); }
    HRESULT put_ParentOID(LONG id) override;
    HRESULT get_ParentOID(LONG* id) override;
    // NULL and S_OK without a parent table or when its name does not open; what it opens, asked
    // for ITable.
    HRESULT get_ParentTable(ITable** table) override;
    HRESULT putref_ParentTable(ITable* table) override;
    // A copy of this name (E_POINTER when it cannot be made) whose function raster dataset
    // names, this one and those in its arguments, have freshly generated full names.
    HRESULT RenameTo(IName** renamed) override;

    // IMetadataEdit: metadata can always be given (put_Metadata).
    HRESULT get_CanEditMetadata(VARIANT_BOOL* canEdit) override;
    // INativeTypeInfo: the workspace's native type of the named dataset; S_FALSE and NULL when
    // the workspace tells none.
    HRESULT get_NativeType(INativeType** type) override;

    // IPersist, IPersistStream
    HRESULT GetClassID(CLSID* clsid) override { return GetCLSID(clsid); }
    HRESULT IsDirty() override { return S_OK; }
    HRESULT Load(IStream* stream) override;
    HRESULT Save(IStream* stream, BOOL clearDirty) override;
    HRESULT GetSizeMax(ULARGE_INTEGER*) override { return S_OK; }

    // IDocumentVersionSupport: documents from version 4 on hold the name; older ones take the
    // first ordinary raster dataset name among its inputs instead (NULL when there is none).
    HRESULT IsSupportedAtVersion(toviGravonVersion version, VARIANT_BOOL* supported) override;
    HRESULT ConvertToSupportedObject(toviGravonVersion version, IUnknown** converted) override;

    // IXMLSerialize (Serialize answers E_INVALIDARG for NULL), IXMLVersionSupport
    HRESULT Serialize(IXMLSerializeData* data) override;
    HRESULT Deserialize(IXMLSerializeData* data) override;
    HRESULT get_MinNamespaceSupported(BSTR* typeNamespace) override;

    // IMetadata (FunctionRasterDatasetMetadata.cpp). A dataset held in a table row keeps its
    // metadata as XML text in the name (built from the dataset's "/metadata/..." key properties
    // while there is none); any other dataset's metadata is its workspace's, if the workspace
    // keeps metadata. Synchronize is the opened dataset's.
    HRESULT get_Metadata(IPropertySet** metadata) override;
    HRESULT put_Metadata(IPropertySet* metadata) override;
    HRESULT Synchronize(toviMetadataSyncAction action, LONG value) override;

    // The dataset open under the full name in the workspace held (E_FAIL when there is none; the
    // workspace is not opened here).
    HRESULT FindDataset(IFunctionRasterDataset** dataset);
    // Makes sure a workspace is held, generating a full name (or moving into the folder of
    // generated names, when the recorded workspace has gone) where needed.
    HRESULT VerifyWorkspace();

    // The persistable form of object (ConvertFunctionArgument with the flag 0) as an object record.
    static HRESULT SaveFunctionObject(IUnknown* object, IStream* stream, BOOL clearDirty);
    // The argument count and the arguments as the dataset and its name write them: the element
    // count of an argument array and its elements, else 0 and the arguments object itself.
    static HRESULT SaveArguments(IUnknown* arguments, IStream* stream, BOOL clearDirty);
    // The arguments written as count objects: a new array of them when count > 0, else one object.
    static HRESULT LoadArguments(IStream* stream, LONG count, ComPtr<IUnknown>* arguments);

private:
    HRESULT VerifyWorkspace(int attempts);
    // Gives a dataset open under this name object an object through one of its setters.
    template <class T>
    void PassToOpenDataset(HRESULT (IFunctionRasterDataset2::*setter)(T*), T* object);
    HRESULT LoadFields(IStream* stream, short version);
    // A full name of a folder of files keeps a dataset file extension.
    void KeepFileExtension();
    HRESULT OpenDefinition(IUnknown** opened);
    // A full name from the folder of generated names.
    HRESULT PutGeneratedFullName();
    // The metadata document of a table row: the stored text, else one built from key properties.
    HRESULT RowMetadata(IPropertySet** metadata);
    HRESULT KeyPropertyMetadata(IXmlPropertySet2* document);
    // The workspace's metadata interface; NULL (S_OK) when there is none.
    HRESULT WorkspaceMetadata(ComPtr<IWorkspaceMetadataImpl>* metadata);

    ComPtr<IWorkspaceName> m_workspaceName;
    String m_name;
    String m_nameString;
    String m_category = L"Raster Dataset";
    String m_fullName;
    // The full name was read from a stream: a definition held with it never opens under it.
    bool m_fullNameFromStream = false;
    String m_browseName;
    String m_metadata;
    ComPtr<IRasterFunction> m_function;
    ComPtr<IUnknown> m_arguments;
    ComPtr<IPropertySet> m_properties;
    // The workspace of the full name's folder, opened by put_FullName or VerifyWorkspace.
    ComPtr<IWorkspace> m_workspace;
    // The table row that holds the dataset, if one does.
    ComPtr<IName> m_parentTableName;
    String m_rasterColumnName;
    LONG m_parentOID = -1;
};

// An independent copy of name in which every function raster dataset name (name itself and those
// in the arguments of such names, each once) takes the full name renamed answers for it (an empty
// answer leaves the name as it was).
HRESULT CopyUnderNewNames(IUnknown* name, const std::function<String(IFunctionRasterDatasetName*)>& renamed,
                          ComPtr<IUnknown>* copy);
// A freshly generated full name, whatever the name (empty when none can be made).
String GeneratedFullNameFor(IFunctionRasterDatasetName* name);
// True when format is "AFR" or "AMD", in any letter case: the formats of dataset files.
bool IsDatasetFileFormat(const wchar_t* format);
// The object a persisted-object wrapper (IXMLPersistedObject) carries, else object itself.
ComPtr<IUnknown> CarriedObject(IUnknown* object);
