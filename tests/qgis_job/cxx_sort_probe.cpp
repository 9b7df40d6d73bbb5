// Sorts what it reads with the C++ library's std::sort, as the labeling engine sorts its labels:
// for each input line "k0 k1 ... kn-1" (numbers) it prints the indexes 0..n-1 ordered larger key
// first. Equal keys come out in whatever order std::sort leaves them, which is what the job
// script's own sort must reproduce.
#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

int main()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::vector<double> keys;
        for (double key; in >> key;)
            keys.push_back(key);
        std::vector<const double *> items;
        for (const double &key : keys)
            items.push_back(&key);
        std::sort(items.begin(), items.end(),
                  [](const double *a, const double *b) { return *a > *b; });
        for (std::size_t i = 0; i < items.size(); ++i)
            std::cout << (i ? " " : "") << (items[i] - keys.data());
        std::cout << '\n';
    }
    return 0;
}
