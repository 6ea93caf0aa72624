#pragma once

#include <QString>

namespace vlm {

// A detail page of the request editor (clients, files, actions, CIs,
// solution). The Requests page calls it for the request that is current:
// reloadFor when the page is shown or the current request changes, and
// postPending before anything that could lose a pending edit.
class IssueDetailPage
{
public:
    virtual ~IssueDetailPage() = default;

    // Reads the page's data for request `issueId` (0: no request).
    virtual void reloadFor(int issueId) = 0;

    // Posts what is being edited on the page. False, with the server's text
    // in `error`, when the post failed; the edit then stays.
    virtual bool postPending(QString *error) = 0;
};

}  // namespace vlm
