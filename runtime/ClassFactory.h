// The two class factories of the server: ClassFactory makes a new object for every request;
// SingletonClassFactory keeps one object per calling thread. T is a class on Unknown whose
// constructor takes the outer object's IUnknown (NULL when not aggregated).
#pragma once

#include "runtime/Unknown.h"

#include <memory>
#include <new>
#include <utility>

template <class T>
class ClassFactory : public IClassFactory {
public:
    ClassFactory() = default;
    ClassFactory(const ClassFactory&) = delete;
    ClassFactory& operator=(const ClassFactory&) = delete;
    virtual ~ClassFactory() = default;

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = iid == IID_IUnknown || iid == IID_IClassFactory ? static_cast<IClassFactory*>(this) : nullptr;
        if (!*out)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_referenceCount)); }
    ULONG Release() override
    {
        LONG count = InterlockedDecrement(&m_referenceCount);
        if (count == 0)
            delete this;
        return static_cast<ULONG>(count);
    }

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (outer && iid != IID_IUnknown)
            return CLASS_E_NOAGGREGATION;
        T* object = nullptr;
        HRESULT hr = Construct(outer, &object);
        if (FAILED(hr))
            return hr;
        if (outer) {
            // The object's first reference is the outer object's, on the inner unknown.
            *out = object->GetInternalUnknown();
            return S_OK;
        }
        hr = object->GetControllingUnknown()->QueryInterface(iid, out);
        if (FAILED(hr))
            delete object;  // never handed out: no FinalRelease
        else
            object->InternalRelease();
        return hr;
    }

    HRESULT LockServer(BOOL lock) override { return S_LockServer(lock); }

protected:
    // A new T with count 1; exceptions of its allocation or constructor become result codes. A
    // class whose set-up can fail with a code of its own does it in FinalConstruct, whose failure
    // frees the object and is answered as it stands.
    static HRESULT Construct(IUnknown* outer, T** object) noexcept
    {
        try {
            *object = new T(outer);
            if constexpr (requires(T& made) { made.FinalConstruct(); }) {
                const HRESULT hr = (*object)->FinalConstruct();
                if (FAILED(hr)) {
                    delete std::exchange(*object, nullptr);
                    return hr;
                }
            }
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_FAIL;
        }
    }

private:
    LONG volatile m_referenceCount = 1;
};

template <class T>
class SingletonClassFactory final : public ClassFactory<T>, public ISingleton {
public:
    SingletonClassFactory() { InitializeCriticalSection(&m_lock); }
    ~SingletonClassFactory() override
    {
        ReleaseRecord(TakeUnusedRecord());
        DeleteCriticalSection(&m_lock);
        // Instances of other threads are left alive: releasing them here would run their
        // destructors on a thread they do not belong to. Their records go all the same: nothing
        // reaches them after the factory, so kept they would only leak.
        for (Node*& head : m_buckets) {
            while (Node* node = head) {
                head = node->next;
                delete node->record;
                delete node;
            }
        }
    }

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (out && iid == IID_ISingleton) {
            *out = static_cast<ISingleton*>(this);
            AddRef();
            return S_OK;
        }
        return ClassFactory<T>::QueryInterface(iid, out);
    }
    ULONG AddRef() override { return ClassFactory<T>::AddRef(); }
    ULONG Release() override { return ClassFactory<T>::Release(); }

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        const DWORD threadId = GetCurrentThreadId();
        T* refused = nullptr;
        HRESULT hr;
        {
            Lock lock(m_lock);
            if (Node* node = Find(threadId))
                return node->record->instance->GetControllingUnknown()->QueryInterface(iid, out);
            hr = CreateRecorded(threadId, iid, out, refused);
        }
        if (refused)
            refused->InternalRelease();
        return hr;
    }

    // Drops the calling thread's instance when nothing but the table holds it.
    HRESULT ReleaseInstanceIfUnused() override
    {
        ReleaseRecord(TakeUnusedRecord());
        return S_OK;
    }

    // The threads that have an instance in the table.
    ULONG EntryCount()
    {
        Lock lock(m_lock);
        return m_entryCount;
    }

private:
    static constexpr ULONG c_bucketCount = 17;

    struct Record {
        T* instance = nullptr;
        LONG countAtCreation = 0;
    };
    struct Node {
        DWORD threadId = 0;
        Record* record = nullptr;
        Node* next = nullptr;
        DWORD hash = 0;
    };

    class Lock {
    public:
        explicit Lock(CRITICAL_SECTION& section) : m_section(section) { EnterCriticalSection(&m_section); }
        ~Lock() { LeaveCriticalSection(&m_section); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        CRITICAL_SECTION& m_section;
    };

    static DWORD HashOf(DWORD threadId) { return threadId >> 4; }
    Node*& BucketOf(DWORD hash) { return m_buckets[hash % c_bucketCount]; }

    // The slot that points at the thread's node, or at the node before which it belongs.
    Node** Slot(DWORD threadId)
    {
        const DWORD hash = HashOf(threadId);
        Node** slot = &BucketOf(hash);
        while (*slot && ((*slot)->hash < hash || ((*slot)->hash == hash && (*slot)->threadId != threadId)))
            slot = &(*slot)->next;
        return slot;
    }
    Node* Find(DWORD threadId)
    {
        Node* node = *Slot(threadId);
        return node && node->threadId == threadId ? node : nullptr;
    }

    // Under the lock: makes the thread's instance and records it when it answers iid. An
    // instance that refuses is handed back in refused, to be released outside the lock.
    HRESULT CreateRecorded(DWORD threadId, REFIID iid, void** out, T*& refused) noexcept
    {
        std::unique_ptr<Record> record(new (std::nothrow) Record);
        std::unique_ptr<Node> node(new (std::nothrow) Node);
        if (!record || !node)
            return E_OUTOFMEMORY;
        HRESULT hr = ClassFactory<T>::Construct(nullptr, &record->instance);
        if (FAILED(hr))
            return hr;
        record->countAtCreation = record->instance->GetReferenceCount();
        hr = record->instance->GetControllingUnknown()->QueryInterface(iid, out);
        if (FAILED(hr)) {
            refused = record->instance;
            return hr;
        }
        node->threadId = threadId;
        node->hash = HashOf(threadId);
        node->record = record.release();
        // New nodes go after those of equal hash, before the first of greater hash.
        Node** slot = &BucketOf(node->hash);
        while (*slot && (*slot)->hash <= node->hash)
            slot = &(*slot)->next;
        node->next = *slot;
        *slot = node.release();
        ++m_entryCount;
        return hr;
    }

    // Unlinks the calling thread's record when only the table holds its instance.
    Record* TakeUnusedRecord()
    {
        const DWORD threadId = GetCurrentThreadId();
        Lock lock(m_lock);
        Node** slot = Slot(threadId);
        Node* node = *slot;
        if (!node || node->threadId != threadId ||
            node->record->instance->GetReferenceCount() != node->record->countAtCreation)
            return nullptr;
        *slot = node->next;
        --m_entryCount;
        Record* record = node->record;
        delete node;
        return record;
    }

    static void ReleaseRecord(Record* record)
    {
        if (!record)
            return;
        record->instance->InternalRelease();
        delete record;
    }

    Node* m_buckets[c_bucketCount] = {};
    ULONG m_entryCount = 0;
    CRITICAL_SECTION m_lock{};
};
