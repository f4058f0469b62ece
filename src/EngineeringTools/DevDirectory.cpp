/*
 * Writes and reads a DevDirectory under the same six keys that its fields() visits. gitRepoCount
 * is stored as given and not recomputed from gitRepos, so keeping the two consistent is the
 * caller's job.
 */
#include "EngineeringTools/DevDirectory.h"

namespace zuvo {

void toJson(Json& json, const DevDirectory& value)
{
    json::Writer w(json);
    w.put("name", value.name);
    w.put("path", value.path);
    w.put("totalSize", value.totalSize);
    w.put("fileCount", value.fileCount);
    w.put("gitRepoCount", value.gitRepoCount);
    w.put("gitRepos", value.gitRepos);
}

void fromJson(const Json& json, DevDirectory& value)
{
    const json::Reader r(json);
    r.get("name", value.name);
    r.get("path", value.path);
    r.get("totalSize", value.totalSize);
    r.get("fileCount", value.fileCount);
    r.get("gitRepoCount", value.gitRepoCount);
    r.get("gitRepos", value.gitRepos);
}

} // namespace zuvo
