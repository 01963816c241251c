#include <cstdio>

int main()
{
    std::puts("{\n  \"error\" : \"not built yet\"\n}");
    return 2;
}
