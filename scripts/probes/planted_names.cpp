// Names that break the naming rule, one of each kind that a given name once let through (a given
// name holds only where it is given: its class, its enum, its file), and classes first seen in a
// forward or a friend declaration. scripts/check_names.sh checks a copy of
// this file before the tree and expects a report on every line marked "planted"; when one is not
// reported the check has a hole again and stops.

struct result;   // a member's given name, first seen in a forward declaration
struct result {  // planted: class
    int value = 0;
};

class CFriendHolder {
    friend struct planted_friend;
};
struct planted_friend {  // planted: class first seen as a friend
    int value = 0;
};

constexpr int path = 1;  // planted: constant named like a given member

struct item {  // planted: a class named like a given class, outside package/item_store.h
    int value = 0;
};

enum PlantedStep {
    kPlantedStart = 0,
    TaskTidy = 1,  // planted: an enumerator given for WorkerTaskCode, in another enum
};

int to_lower(int c)  // planted: a function given for package/files.h, outside it
{
    return c;
}

class CPlantedMethods {
public:
    int text() const { return 0; }       // planted: method named like a given member
    int get_image() const { return 1; }  // planted: method given for another class
};

int PlantedLocal()
{
    int Start = path;  // planted: local named like a given method
    return Start + CPlantedMethods().text() + CPlantedMethods().get_image() + result().value + planted_friend().value;
}
