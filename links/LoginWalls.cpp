#include "LoginWalls.h"

#include "AddressParts.h"

namespace GetLinks {

bool IsLoginWall(std::string_view url)
{
    const AddressParts parts = SplitAddress(url);
    for (const LoginWall& wall : LoginWalls) {
        const bool host = parts.host == wall.host ||
                          (wall.subdomains && parts.host.ends_with(wall.host) &&
                           parts.host[parts.host.size() - wall.host.size() - 1] == '.');
        if (host && parts.path.starts_with(wall.pathPrefix))
            return true;
    }
    return false;
}

} // namespace GetLinks
