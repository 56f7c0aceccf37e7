/*
 * Settles the result code first and then publishes the message as the thread's COM error object,
 * so a failure while building that object costs the caller only the description.
 */
#include "dataset/znPAL.h"

#include "dataset/ComRef.h"
#include "dataset/Errors.h"

#include <oaidl.h>
#include <oleauto.h>

#include <string>

HRESULT HandleSafeCallException(const std::exception* e, void*)
{
    HRESULT result = E_UNEXPECTED;
    DWORD helpContext = 0;
    std::string message = e ? e->what() : "Unknown exception";
    if (auto* ex = dynamic_cast<const Exception*>(e))
        helpContext = ex->HelpContext;
    // An exception carrying a success code keeps E_UNEXPECTED, since returning its code would tell
    // the caller that the call had worked.
    if (auto* ole = dynamic_cast<const EOleSysError*>(e); ole && FAILED(ole->ErrorCode))
        result = ole->ErrorCode;

    ComRef<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.put())) || !create)
        return result;
    std::wstring text(message.size() + 1, L'\0');
    int n
        = MultiByteToWideChar(CP_ACP, 0, message.data(), int(message.size()), text.data(), int(text.size()));
    // The length was passed explicitly, so n counts no terminator; a failed conversion gives 0 and
    // an empty description.
    text.resize(n > 0 ? n : 0);
    create->SetGUID(GUID_NULL);
    create->SetSource(nullptr);
    create->SetDescription(const_cast<LPOLESTR>(text.c_str()));
    create->SetHelpContext(helpContext);
    create->SetHelpFile(nullptr);
    ComRef<IErrorInfo> info;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(info.put()))))
        SetErrorInfo(0, info.get());
    return result;
}
