/*
 * Builds one security descriptor for the whole library and hands out pointers into it. A
 * function-local static does the work in its constructor: it copies the SIDs of the current user
 * and of the administrators group, makes an access list from them, then links list, descriptor and
 * attributes. The built flag is set last and decides whether the two getters return pointers or
 * null. Callers only borrow these pointers, which stay valid until the static object is destroyed.
 */
#include "runtime/SecurityUtils.h"

namespace {

// Full access: generic read, write, execute and all.
constexpr DWORD kFullAccess = GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL;

// Gives every SID kept here the same owner, the process heap, so FreeFromProcessHeap can free each
// of them. Null means that the allocation or the copy failed.
PSID CopyToProcessHeap(PSID sid)
{
    DWORD length = GetLengthSid(sid);
    PSID copy = HeapAlloc(GetProcessHeap(), 0, length);
    if (copy && !CopySid(length, copy, sid)) {
        HeapFree(GetProcessHeap(), 0, copy);
        copy = nullptr;
    }
    return copy;
}

// The second entry of the access list. The objects carry counters and answers the library acts on, so
// besides the user the target runs as only administrators may open them, not every local process.
PSID CreateAdministratorsSid()
{
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    if (!AllocateAndInitializeSid(
            &nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &sid))
        return nullptr;
    PSID copy = CopyToProcessHeap(sid);
    // A SID from AllocateAndInitializeSid has to go back through FreeSid, so only the heap copy
    // leaves this function.
    FreeSid(sid);
    return copy;
}

PSID GetCurrentUserSid()
{
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    PSID copy = nullptr;
    DWORD needed = 0;
    // The first call passes no buffer and is expected to fail, leaving the required size in
    // needed; any other outcome ends with a null result.
    if (!GetTokenInformation(token, TokenUser, nullptr, 0, &needed)
        && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        void* buffer = HeapAlloc(GetProcessHeap(), 0, needed);
        if (buffer) {
            // User.Sid points into buffer, so it must be copied before the buffer is freed.
            if (GetTokenInformation(token, TokenUser, buffer, needed, &needed))
                copy = CopyToProcessHeap(static_cast<TOKEN_USER*>(buffer)->User.Sid);
            HeapFree(GetProcessHeap(), 0, buffer);
        }
    }
    CloseHandle(token);
    return copy;
}

// Room for exactly the list header and two access-allowed entries holding these SIDs.
PACL CreateAcl(PSID first, PSID second)
{
    // The 24 bytes are the 8-byte list header plus 8 bytes for each entry's header and mask. With
    // a 28-byte user SID and the 16-byte administrators SID the size is 68.
    DWORD size = GetLengthSid(first) + GetLengthSid(second) + 24;
    auto* acl = static_cast<PACL>(HeapAlloc(GetProcessHeap(), 0, size));
    if (!acl)
        return nullptr;
    if (!InitializeAcl(acl, size, ACL_REVISION) || !AddAccessAllowedAce(acl, ACL_REVISION, kFullAccess, first)
        || !AddAccessAllowedAce(acl, ACL_REVISION, kFullAccess, second)) {
        HeapFree(GetProcessHeap(), 0, acl);
        return nullptr;
    }
    return acl;
}

void FreeFromProcessHeap(void* p)
{
    if (p)
        HeapFree(GetProcessHeap(), 0, p);
}

struct SharedSecurity {
    PSID user = nullptr;
    PSID administrators = nullptr;
    PACL acl = nullptr;
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{};
    bool built = false;

    SharedSecurity()
    {
        user = GetCurrentUserSid();
        administrators = CreateAdministratorsSid();
        if (!user || !administrators)
            return;
        acl = CreateAcl(user, administrators);
        // The descriptor stores only a pointer to acl, so the list has to live as long as the
        // descriptor does.
        if (!acl || !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)
            || !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE))
            return;
        attributes.nLength = sizeof(attributes);
        attributes.lpSecurityDescriptor = &descriptor;
        attributes.bInheritHandle = FALSE;
        built = true;
    }
    ~SharedSecurity()
    {
        built = false;
        FreeFromProcessHeap(acl);
        FreeFromProcessHeap(administrators);
        FreeFromProcessHeap(user);
    }
    SharedSecurity(const SharedSecurity&) = delete;
    SharedSecurity& operator=(const SharedSecurity&) = delete;
};

SharedSecurity& Security()
{
    static SharedSecurity security;
    return security;
}

// Builds the attributes while the library loads, before anything creates a shared object.
const bool builtAtLoad = (Security(), true);

} // namespace

SECURITY_ATTRIBUTES* GetSecurityAttributes()
{
    SharedSecurity& s = Security();
    return s.built ? &s.attributes : nullptr;
}

PSECURITY_DESCRIPTOR GetSecurityDescriptor()
{
    SharedSecurity& s = Security();
    return s.built ? &s.descriptor : nullptr;
}
