#!/usr/bin/env python3
"""Writes the built-in ontology documents (the *.json files beside this script).

The JSON files are what the build embeds; this script only keeps them
consistent. Run it from anywhere after changing an entry below, and commit its
output with it.

In the entries, a property or class given by a bare name lives under
<base>/properties/ or <base>/classes/; "<base>" and "<ai-base>" stand for the
ontology base URL and the AI vocabulary's drive under it.
"""

import json
import os

BASE = "https://zorbin.example"
AI_BASE = BASE + "/ai"
NO_PARENT = object()


def expand(text):
    return text.replace("<ai-base>", AI_BASE).replace("<base>", BASE)


def prop(name):
    return expand(name) if name.startswith("<") else f"{BASE}/properties/{name}"


def cls(name):
    return expand(name) if name.startswith("<") else f"{BASE}/classes/{name}"


def props(*names):
    return [prop(n) for n in names]


def classes(*names):
    return [cls(n) for n in names]


def ids(*texts):
    return [expand(t) for t in texts]


PUBLIC_AGENT = BASE + "/agents/publicAgent"


def resource(subject, is_a, shortname, description, parent, members):
    out = {"@id": subject}
    if is_a is not None:
        out[prop("isA")] = is_a
    if shortname is not None:
        out[prop("shortname")] = shortname
    if description is not None:
        out[prop("description")] = description
    for key, value in members:
        out[key] = value
    if parent is not NO_PARENT and parent is not None:
        out[prop("parent")] = expand(parent)
    return out


def extra_members(extra):
    """Keyword members: property name -> value (values already expanded)."""
    return [(prop(k), v) for k, v in extra.items()]


def P(name, shortname, datatype, desc, /, of=None, parent=f"{BASE}/properties", is_a=None, **extra):
    members = [(prop("datatype"), f"{BASE}/datatypes/{datatype}")]
    if of is not None:
        members.append((prop("classtype"), cls(of)))
    members += extra_members(extra)
    return resource(prop(name), is_a or classes("Property"), shortname, desc, parent, members)


def C(name, shortname, desc, /, requires=(), recommends=(), parent=f"{BASE}/classes", **extra):
    members = []
    if requires:
        members.append((prop("requires"), props(*requires)))
    if recommends:
        members.append((prop("recommends"), props(*recommends)))
    members += extra_members(extra)
    return resource(cls(name), classes("Class"), shortname, desc, parent, members)


def R(subject, shortname, desc, /, is_a=None, parent=NO_PARENT, **extra):
    return resource(expand(subject), is_a, shortname, desc, parent, extra_members(extra))


def last_segment(name):
    return name.rstrip("/").split("/")[-1]


def by_datatype(groups, class_types, further, descriptions):
    """Properties of the two big documents: {datatype: [(name, shortname or None)]}."""
    out = []
    for datatype, entries in groups:
        for name, shortname in entries:
            extra = dict(further.get(name, {}))
            parent = extra.pop("parent", f"{BASE}/properties")
            out.append(P(name, shortname or last_segment(name), datatype, descriptions[name],
                         of=class_types.get(name), parent=parent, **extra))
    return out


DOCUMENTS = []


def document(file_name, resources):
    DOCUMENTS.append((file_name, resources))


# ---- the documents, in import order ----
# default_store.json: the core vocabulary.
STORE_GROUPS = [
    ("string", [("name", None)]),
    ("json", [("importReferenceReview", "import-reference-review"), ("importResolution", "import-resolution"),
              ("importBaseline", "import-baseline"), ("collection/aggregates", None),
              ("<base>/ontology/canvas/strokeData", "stroke-data"), ("search/chunks", "search-chunks")]),
    ("resourceArray", [("endpoint/parameters", None), ("endpoint/results", None), ("append", None), ("drives", None),
                       ("sharedWithMe", "shared-with-me"), ("favorites", None),
                       ("availableDomains", "available-domains"), ("chunks", None), ("attachments", None),
                       ("children", None), ("collection/members", None), ("documents/elements", None),
                       ("invite/users", None), ("read", None), ("remove", None), ("subresources", "sub-resources"),
                       ("tags", None), ("write", None), ("<base>/ontology/data-browser/property/tag-list", None),
                       ("server/peers", None)]),
    ("boolean", [("endpoint/isPost", "is-post"), ("setup/reset", None), ("isDynamic", "is-dynamic"),
                 ("isGenesis", "is-genesis"), ("collection/includeExternal", "include-external"),
                 ("collection/includeNested", "include-nested"), ("collection/sortDesc", "sort-desc"),
                 ("destroy", None), ("importer/overwrite-outside", None), ("incomplete", None),
                 ("invite/write", None), ("isLocked", "is-locked"), ("isUninitialized", "is-uninitialized"),
                 ("server/managed", None), ("server/acceptsNewDrives", "accepts-new-drives"),
                 ("server/ownerSet", "owner-set"), ("peer/live", None)]),
    ("string", [("search/query", "q"), ("atom/value", None), ("auth/requestedSubject", "requested-subject"),
                ("auth/publicKey", "public-key"), ("auth/signature", None), ("checksum", None), ("blake3", None),
                ("filename", None), ("mimetype", None), ("internalId", "internal-id"),
                ("downloadURL", "download-url"), ("collection/value", None), ("importer/json", None),
                ("importer/parent", "import-parent"), ("importer/url", None), ("localId", "local-id"),
                ("invite/publicKey", "public-key"), ("localId", "local-id"), ("paymentPointer", "payment-pointer"),
                ("path", None), ("privateKey", "private-key"), ("publicKey", "public-key"),
                ("drive/publicKey", "drive-public-key"), ("drive/privateKey", "drive-private-key"),
                ("secret", None), ("signature", None), ("<base>/property/url", None),
                ("server/nodeId", "node-id"), ("server/version", None), ("server/portalUrl", "portal-url"),
                ("versionId", "version-id"), ("server/hostMode", "host-mode"), ("peer/nodeId", "node-id"),
                ("peer/deviceName", "device-name")]),
    ("integer", [("search/limit", None), ("filesize", None), ("collection/currentPage", "current-page"),
                 ("collection/pageSize", "page-size"), ("collection/totalMembers", "total-members"),
                 ("collection/totalPages", "total-pages"), ("invite/usagesLeft", "usages-left")]),
    ("zorbinURL", [("search/property", None), ("atom/property", None), ("atom/subject", None), ("auth/agent", None),
                   ("personalDrive", "personal-drive"), ("edit", None), ("blob", None),
                   ("collection/property", None), ("collection/subject", None), ("collection/sortBy", "sort-by"),
                   ("createdBy", "created-by"), ("destination", None), ("invite/target", None),
                   ("invite/agent", None), ("invite/redirectAgent", "redirect-agent"),
                   ("lastCommit", "last-commit"), ("previousCommit", "previous-commit"), ("push", None),
                   ("set", None), ("signer", None), ("subject", None), ("initialDrive", "initial-drive"),
                   ("<base>/property/display-style", None), ("icon", None), ("coverImage", "cover-image"),
                   ("server/homeDrive", "home-drive")]),
    ("timestamp", [("auth/signedAt", "signed-at"), ("createdAt", "created-at"), ("invite/expiresAt", "expires-at"),
                   ("<base>/ontology/canvas/dateEdited", "date-edited")]),
    ("date", [("published-at", None)]),
    ("lorodoc", [("documentContent", "document-content"), ("loroUpdate", "loro-update")]),
    ("slug", [("subdomain", None)]),
    ("markdown", [("<base>/property/preview", None), ("llm-txt", None)]),
    ("float", [("coverImageFocus", "cover-image-focus"), ("sortOrder", "sort-order")]),
]

STORE_CLASS_TYPES = {
    "endpoint/parameters": "Property", "search/property": "Property", "atom/property": "Property",
    "append": "Agent", "auth/agent": "Agent", "drives": "Drive", "personalDrive": "Drive", "edit": "Agent",
    "attachments": "File", "collection/property": "Property", "collection/sortBy": "Property",
    "createdBy": "Agent", "incomplete": "Property", "invite/users": "Agent", "invite/agent": "Agent",
    "invite/redirectAgent": "Agent", "lastCommit": "Commit", "previousCommit": "Commit", "read": "Agent",
    "remove": "Property", "signer": "Agent", "tags": "Tag", "write": "Agent",
    "<base>/ontology/data-browser/property/tag-list": "Tag", "icon": "File", "coverImage": "File",
}

STORE_FURTHER = {
    "endpoint/results": {"isDynamic": True},
    "search/query": {"name": "Full-text search query"},
    "setup/reset": {"name": "Reset onboarding"},
    "auth/signedAt": {"parent": "<base>"},
    "auth/signature": {"parent": "<base>"},
    "checksum": {"isDynamic": True},
    "filesize": {"isDynamic": True},
    "mimetype": {"isDynamic": True},
    "internalId": {"isDynamic": True},
    "downloadURL": {"isDynamic": True},
    "children": {"isDynamic": True},
    "collection/members": {"isDynamic": True},
    "collection/totalMembers": {"isDynamic": True},
    "collection/totalPages": {"isDynamic": True},
    "lastCommit": {"isDynamic": True},
    "published-at": {"parent": "<base>/classes/Article"},
    "<base>/ontology/canvas/strokeData": {"parent": "<base>/ontology/canvas"},
    "<base>/ontology/canvas/dateEdited": {"parent": "<base>/ontology/canvas"},
    "<base>/property/display-style": {"parent": "<base>"},
    "<base>/property/preview": {"parent": "<base>"},
    "<base>/property/url": {"parent": "<base>"},
    "search/chunks": {"isDynamic": True, "isLocked": True},
}

STORE_DESCRIPTIONS = {
    "name": "The name of a resource, as people read it in lists and titles.",
    "importReferenceReview": "The references an import could not resolve, kept for review as JSON.",
    "importResolution": "How the references of an import were resolved, as JSON.",
    "importBaseline": "The values an import last wrote, as JSON, so that a later import can tell local edits apart.",
    "collection/aggregates": "The aggregates computed over the members of a collection, as JSON.",
    "<base>/ontology/canvas/strokeData": "The strokes drawn on a canvas, as JSON.",
    "search/chunks": "The text chunks of a resource that the full-text search index holds.",
    "endpoint/parameters": "The query parameters an endpoint accepts.",
    "endpoint/results": "The resources an endpoint returned for a request.",
    "append": "The agents that may add children to a resource without the right to change it.",
    "drives": "The drives an agent has access to.",
    "sharedWithMe": "Resources that were shared with this agent.",
    "favorites": "Resources that an agent marked as favourites.",
    "availableDomains": "The domains a server offers for new drives.",
    "chunks": "The chunks a large file is stored in.",
    "attachments": "Files attached to a resource.",
    "children": "The resources whose parent is this resource.",
    "collection/members": "The resources of the current page of a collection.",
    "documents/elements": "The elements of a document, such as paragraphs, in their order.",
    "invite/users": "The agents that have accepted an invite.",
    "read": "The agents that may read a resource and its children.",
    "remove": "The properties a commit removes from a resource.",
    "subresources": "The resources that belong to this one, in their order.",
    "tags": "The tags given to a resource.",
    "write": "The agents that may change a resource and its children.",
    "<base>/ontology/data-browser/property/tag-list": "The tags that may be chosen for a property in the data browser.",
    "server/peers": "The peers a server syncs with.",
    "endpoint/isPost": "Whether an endpoint takes its parameters in a POST body.",
    "setup/reset": "Starts the onboarding of a server again.",
    "isDynamic": "The value is computed by the server and does not appear in forms.",
    "isGenesis": "Whether a commit creates its resource.",
    "collection/includeExternal": "Whether a collection also lists resources from other servers.",
    "collection/includeNested": "Whether a collection includes its members as nested resources.",
    "collection/sortDesc": "Whether a collection is sorted in descending order.",
    "destroy": "Whether a commit deletes its resource.",
    "importer/overwrite-outside": "Whether an import may overwrite resources outside the importer.",
    "incomplete": "The properties that were left out of a partial response.",
    "invite/write": "Whether accepting an invite gives the right to write.",
    "isLocked": "The property should not be edited.",
    "isUninitialized": "Whether a server has not been set up yet.",
    "server/managed": "Whether a server is managed by a hosting service.",
    "server/acceptsNewDrives": "Whether a server accepts new drives.",
    "server/ownerSet": "Whether a server has an owner.",
    "peer/live": "Whether a peer is connected right now.",
    "search/query": "The text to search for in a full-text search.",
    "atom/value": "The value of an atom, in its text form.",
    "auth/requestedSubject": "The subject an authentication request asks access to.",
    "auth/publicKey": "The public key of the agent that signs an authentication request.",
    "auth/signature": "The signature of an authentication request.",
    "checksum": "The checksum of a file's contents.",
    "blake3": "The BLAKE3 hash of a file's contents, in hexadecimal.",
    "filename": "The name of a file.",
    "mimetype": "The media type of a file.",
    "internalId": "The identifier a server uses for a file in its own storage.",
    "downloadURL": "Where the contents of a file can be downloaded.",
    "collection/value": "The value that members of a collection must have for the collection's property.",
    "importer/json": "The JSON-QV text to import.",
    "importer/parent": "The parent that imported resources are placed under.",
    "importer/url": "The URL to fetch a document to import from.",
    "localId": "An identifier of a resource within one import, used to refer to it before it has a subject.",
    "invite/publicKey": "The public key of the agent that accepts an invite.",
    "paymentPointer": "The payment pointer that payments to a resource go to.",
    "path": "A path that a resource is reached by.",
    "privateKey": "The private key of an agent, base64 encoded. Keep it secret.",
    "publicKey": "The Ed25519 public key of an agent, base64 encoded.",
    "drive/publicKey": "The public key of a drive.",
    "drive/privateKey": "The private key of a drive. Keep it secret.",
    "secret": "A secret that gives access to an agent. Keep it secret.",
    "signature": "The signature of a commit by its signer.",
    "<base>/property/url": "A web address.",
    "server/nodeId": "The identifier of a server as a node of the sync network.",
    "server/version": "The version of the server's software.",
    "server/portalUrl": "Where the portal of a server is found.",
    "versionId": "An identifier of one version of a resource.",
    "server/hostMode": "How a server maps hosts to drives.",
    "peer/nodeId": "The identifier of a peer as a node of the sync network.",
    "peer/deviceName": "The name of a peer's device.",
    "search/limit": "The largest number of results a search returns.",
    "filesize": "The size of a file in bytes.",
    "collection/currentPage": "The page of a collection that is shown, counted from 0.",
    "collection/pageSize": "How many members a page of a collection holds.",
    "collection/totalMembers": "How many members a collection has in all.",
    "collection/totalPages": "How many pages a collection has.",
    "invite/usagesLeft": "How many more times an invite can be accepted.",
    "search/property": "The property a search is limited to.",
    "atom/property": "The property of an atom.",
    "atom/subject": "The subject of an atom.",
    "auth/agent": "The agent an authentication request is made for.",
    "personalDrive": "The agent's personal drive on this server; an agent has at most one.",
    "edit": "The agent that may edit a resource.",
    "blob": "The stored contents of a file.",
    "collection/property": "The property that members of a collection are filtered by.",
    "collection/subject": "The subject that members of a collection are filtered by.",
    "collection/sortBy": "The property a collection is sorted by.",
    "createdBy": "The agent that created a resource.",
    "destination": "Where a redirect leads.",
    "invite/target": "The resource an invite gives access to.",
    "invite/agent": "The agent that accepts an invite.",
    "invite/redirectAgent": "The agent a redirect of an accepted invite is made for.",
    "lastCommit": "The latest commit applied to a resource.",
    "previousCommit": "The commit applied to a resource before this one.",
    "push": "The items a commit appends to resource arrays.",
    "set": "The values a commit writes.",
    "signer": "The agent that signed a commit.",
    "subject": "The resource a commit changes.",
    "initialDrive": "The drive that is mapped to the current host.",
    "<base>/property/display-style": "How a folder shows its contents.",
    "icon": "A small image that stands for a resource.",
    "coverImage": "A large image shown at the top of a resource.",
    "server/homeDrive": "The drive a server shows first.",
    "auth/signedAt": "When an authentication request was signed.",
    "createdAt": "When a resource or commit was created, in milliseconds since the Unix epoch.",
    "invite/expiresAt": "When an invite stops being valid.",
    "<base>/ontology/canvas/dateEdited": "When a canvas was last edited.",
    "published-at": "The day an article was published.",
    "documentContent": "The contents of a document, kept as a CRDT document.",
    "loroUpdate": "The CRDT snapshot or update of a resource's values.",
    "subdomain": "The subdomain that identifies a drive on a server.",
    "<base>/property/preview": "A preview of a bookmarked page, in Markdown.",
    "llm-txt": "Text about a drive written for language models, in Markdown.",
    "coverImageFocus": "Where the cover image is centred, from 0 to 1.",
    "sortOrder": "The position of a resource among its siblings.",
}

STORE_CLASSES = [
    C("Article", "article", "A written piece with a title, a text, tags and a publication day.",
      requires=("description", "name"), recommends=("tags", "published-at")),
    C("Atom", "atom", "One statement: a subject, a property and a value.",
      requires=("atom/subject", "atom/property", "atom/value")),
    C("Collection", "collection",
      "A paginated, sortable list of resources that match a property and a value.",
      recommends=("name", "description", "collection/currentPage", "collection/members", "collection/pageSize",
                  "collection/property", "collection/sortBy", "collection/sortDesc", "collection/totalMembers",
                  "collection/totalPages", "collection/aggregates", "collection/value",
                  "collection/includeExternal", "incomplete")),
    C("Commit", "commit",
      "A signed change to one resource. It authorises a write and carries the resource's CRDT update.",
      requires=("createdAt", "signature", "signer", "subject"),
      recommends=("destroy", "isGenesis", "previousCommit", "loroUpdate")),
    C("Document", "document", "A document made of elements such as paragraphs.",
      recommends=("documents/elements", "name")),
    C("Drive", "drive",
      "A top-level resource that holds other resources and the rights to them.",
      recommends=("read", "children", "description", "subresources", "write", "name", "llm-txt")),
    C("elements/Paragraph", "paragraph", "A paragraph of text in a document.",
      requires=("description", "parent")),
    C("Endpoint", "endpoint", "A resource that computes its answer from the parameters of a request.",
      requires=("description", "endpoint/parameters")),
    C("File", "file", "A file with its contents, its size and its media type.",
      requires=("downloadURL",),
      recommends=("description", "filesize", "filename", "checksum", "blake3", "blob", "chunks", "mimetype",
                  "internalId")),
    C("Importer", "importer", "An endpoint that imports JSON-QV documents under itself.",
      **{"endpoint/parameters": props("importer/json")}),
    C("Invite", "invite", "Gives the agents that accept it the right to read, or also to write, a resource.",
      requires=("invite/target",),
      recommends=("invite/write", "createdBy", "invite/users", "invite/usagesLeft"),
      **{"endpoint/parameters": props("invite/publicKey", "invite/agent")}),
    C("Redirect", "redirect", "Sends whoever opens it on to another resource.",
      requires=("destination",), recommends=("invite/redirectAgent",)),
    C("Folder", "folder", "A named container of resources.",
      requires=("name",), recommends=("subresources", "<base>/property/display-style")),
    C("<base>/class/Bookmark", "bookmark", "A saved link to a web page, with a preview of it.",
      requires=("name", "<base>/property/url"), recommends=("<base>/property/preview", "description", "imageUrl")),
    C("DocumentV2", "document-v2", "A document whose contents are kept in one CRDT document.",
      requires=("name",), recommends=("documentContent",)),
    C("Server", "server", "A server that hosts drives and syncs them with its peers.",
      requires=("shortname",),
      recommends=("name", "server/nodeId", "server/version", "server/managed", "server/portalUrl", "server/peers",
                  "isUninitialized", "server/hostMode", "server/acceptsNewDrives", "server/ownerSet",
                  "server/homeDrive")),
    C("<base>/ontology/canvas/Canvas", "canvas", "A drawing surface with freehand strokes.",
      recommends=("name", "<base>/ontology/canvas/strokeData", "<base>/ontology/canvas/dateEdited"),
      parent="<base>/ontology/canvas"),
    C("<base>/class/DisplayStyle", "display-style", "A way in which a folder shows its contents.",
      requires=("name",), parent="<base>"),
    C("PlainText", "plain-text", "A named piece of plain text.", requires=("name", "description")),
    C("Peer", "peer", "Another node that a server syncs with.",
      recommends=("peer/nodeId", "peer/deviceName", "peer/live")),
]


def datatype(name, shortname, desc):
    return R(f"<base>/datatypes/{name}", shortname, desc, is_a=classes("Datatype"), parent="<base>/datatypes")


STORE_OTHERS = [
    R("<base>", None, None, classtype=cls("Drive"), read=[PUBLIC_AGENT]),
    R("<base>/properties", None, None, parent="<base>"),
    R("<base>/classes", None, None, parent="<base>"),
    R("<base>/datatypes", None, None, parent="<base>"),
    datatype("zorbinURL", "resource", "A link to another resource: a URL or a zorbin: subject."),
    datatype("boolean", "boolean", "True or false."),
    datatype("date", "date", "A calendar day, written YYYY-MM-DD."),
    datatype("float", "float", "A number with a fraction, a 64-bit floating-point value."),
    datatype("integer", "integer", "A whole number, a signed 64-bit value."),
    datatype("markdown", "markdown", "Text in Markdown."),
    datatype("resourceArray", "resource-array", "An ordered list of links to resources, or of nested resources."),
    datatype("slug", "slug", "A short name of lower-case letters, digits and dashes."),
    datatype("string", "string", "Plain text."),
    datatype("timestamp", "timestamp", "A moment in milliseconds since the Unix epoch."),
    R("<base>/agents/publicAgent", "public-agent",
      "Stands for everyone: a right given to the public agent is given to any agent, signed in or not.",
      parent="<base>/agents"),
    datatype("uri", "uri", "A URI."),
    datatype("json", "json", "Any JSON value."),
    datatype("lorodoc", "lorodoc", "A CRDT document in its binary snapshot form."),
    datatype("localizedText", "localized-text", "Text in several languages: an object of language tag to text."),
    R("<base>/ontology/canvas", None, None, parent="<base>"),
]

document("default_store.json",
         by_datatype(STORE_GROUPS, STORE_CLASS_TYPES, STORE_FURTHER, STORE_DESCRIPTIONS)
         + STORE_CLASSES + STORE_OTHERS)

# chatroom.json: chat rooms, messages, chat logs and follow events.
document("chatroom.json", [
    P("messages", "messages", "resourceArray", "The messages of a chat room, newest last.", of="Message",
      isDynamic=True),
    P("nextPage", "next-page", "zorbinURL", "The next page of a paginated list.", isDynamic=True),
    P("about", "about", "zorbinURL", "The resource that a message or chat is about."),
    P("commentsFolder", "comments-folder", "zorbinURL", "The folder that holds the comments on a resource.",
      of="Folder"),
    P("trashFolder", "trash-folder", "zorbinURL", "The folder that deleted resources are moved to.", of="Folder"),
    P("trashedFrom", "trashed-from", "zorbinURL", "Where a resource in the trash was moved from."),
    P("followSessionsChatroom", "follow-sessions-chatroom", "zorbinURL",
      "The chat room where follow sessions are announced.", of="ChatRoom"),
    P("replyTo", "reply-to", "zorbinURL", "The message that this message replies to.", of="Message"),
    C("ChatRoom", "chatroom", "A place where agents talk in messages.", requires=("name",),
      recommends=("messages",)),
    C("Message", "message", "One message in a chat room; its description holds the text.",
      requires=("description", "parent"), recommends=("about", "replyTo")),
    C("ChatLog", "chat-log", "A page of a chat's messages, kept as entries of its CRDT document.",
      requires=("parent",), recommends=("about",)),
    C("FollowEvent", "follow-event", "A notice that one agent started or stopped following another.",
      recommends=("description",)),
])

# meeting.json: meetings.
document("meeting.json", [
    P("meetingsFolder", "meetings-folder", "zorbinURL", "The folder that holds a drive's meetings.", of="Folder"),
    P("currentMeetings", "current-meetings", "resourceArray", "The meetings that are going on now.", of="Meeting"),
    P("meetingStartedAt", "meeting-started-at", "timestamp", "When a meeting started."),
    P("meetingEndedAt", "meeting-ended-at", "timestamp", "When a meeting ended."),
    P("meetingLeader", "meeting-leader", "zorbinURL", "The agent that leads a meeting.", of="Agent"),
    C("Meeting", "meeting", "A meeting with its notes, its chat and its times.", requires=("name",),
      recommends=("documentContent", "messages", "meetingStartedAt", "meetingEndedAt", "meetingLeader")),
])

# table.json: tables, views, tags, select and range properties, number and date formats.
TABLE_GROUPS = [
    ("integer", [("max", None), ("decimalPlaces", "decimal-places"), ("min", None)]),
    ("string", [("color", None), ("emoji", None), ("view-kind", None), ("view-group-granularity", None)]),
    ("zorbinURL", [("dateFormat", "date-format"), ("numberFormatting", "number-formatting"), ("view-dashboard", None),
                   ("view-sort-by", None), ("view-group-by", None), ("view-end-prop", None),
                   ("view-group-by-column", None), ("table-default-view", None)]),
    ("float", [("maxFloat", "max-float"), ("minFloat", "min-float")]),
    ("json", [("tableColumnWidths", "table-column-widths"), ("view-filters", None), ("view-derived-columns", None),
              ("view-column-order", None), ("view-aggregates", None), ("view-row-actions", None),
              ("view-quick-add", None), ("table-row-defaults", None)]),
    ("boolean", [("view-sort-desc", None), ("view-timer-exclusive", None)]),
    ("resourceArray", [("view-columns", None), ("view-split-languages", None), ("table-views", None)]),
]
TABLE_CLASS_TYPES = {
    "dateFormat": "DateFormat", "numberFormatting": "NumberFormat", "view-dashboard": "Dashboard",
    "view-sort-by": "Property", "view-columns": "Property", "view-group-by": "Property", "view-end-prop": "Property",
    "view-split-languages": "Property", "view-group-by-column": "Property", "table-views": "View",
    "table-default-view": "View",
}
TABLE_DESCRIPTIONS = {
    "max": "The largest value a number may have, or the most items a selection may hold.",
    "decimalPlaces": "How many digits are shown after the decimal point.",
    "min": "The smallest value a number may have.",
    "color": "A colour, written as a CSS colour such as #3A86FF.",
    "emoji": "An emoji that stands for a resource.",
    "view-kind": "How a view shows its rows: as a table, a board, a calendar, a timeline and so on.",
    "view-group-granularity": "How finely a view groups rows by a date: by day, week, month or year.",
    "dateFormat": "How a date property is shown.",
    "numberFormatting": "How a number property is shown.",
    "view-dashboard": "The dashboard a view is shown in.",
    "view-sort-by": "The property a view sorts its rows by.",
    "view-group-by": "The property a view groups its rows by.",
    "view-end-prop": "The property that holds the end of a row's time span in a timeline view.",
    "view-group-by-column": "The property whose values make the columns of a board view.",
    "table-default-view": "The view a table opens with.",
    "maxFloat": "The largest value a float may have.",
    "minFloat": "The smallest value a float may have.",
    "tableColumnWidths": "The widths of a table's columns, as JSON.",
    "view-filters": "The filters a view applies to its rows, as JSON.",
    "view-derived-columns": "Columns a view computes from other columns, as JSON.",
    "view-column-order": "The order of a view's columns, as JSON.",
    "view-aggregates": "The aggregates a view shows under its columns, as JSON.",
    "view-row-actions": "The actions a view offers on each row, as JSON.",
    "view-quick-add": "The settings of a view's quick-add row, as JSON.",
    "table-row-defaults": "The values a new row of a table starts with, as JSON.",
    "view-sort-desc": "Whether a view sorts in descending order.",
    "view-timer-exclusive": "Whether starting a timer in a view stops the others.",
    "view-columns": "The properties a view shows as columns.",
    "view-split-languages": "The localised properties a view shows one column per language for.",
    "table-views": "The views of a table.",
}
document("table.json",
         by_datatype(TABLE_GROUPS, TABLE_CLASS_TYPES, {}, TABLE_DESCRIPTIONS) + [
    C("FormattedNumber", "formatted-number", "A number property with a number format.",
      requires=("numberFormatting",), recommends=("decimalPlaces",)),
    C("DateFormat", "date-format", "A way of showing a date.", requires=("shortname",)),
    C("FormattedDate", "formatted-date", "A date property with a date format.", requires=("dateFormat",)),
    C("NumberFormat", "number-format", "A way of showing a number.", requires=("shortname",),
      recommends=("decimalPlaces",)),
    C("RangeProperty", "range-property", "An integer property limited to a range.", recommends=("min", "max")),
    C("Tag", "tag", "A label with a colour and an emoji that resources can be tagged with.",
      requires=("shortname",), recommends=("color", "emoji")),
    C("SelectProperty", "select-property", "A property whose values are chosen from a fixed list.",
      requires=("allowsOnly",), recommends=("max",)),
    C("FloatRangeProperty", "float-range-property", "A float property limited to a range.",
      recommends=("minFloat", "maxFloat")),
    C("Table", "table", "Rows of one class shown with columns, views and default values.",
      requires=("classtype", "name"),
      recommends=("tableColumnWidths", "table-views", "table-default-view", "table-row-defaults")),
    C("View", "view", "One way of showing the rows of a table: its kind, filters, sorting, grouping and columns.",
      requires=("name", "view-kind"),
      recommends=("view-filters", "view-sort-by", "view-sort-desc", "view-columns", "view-group-by", "view-end-prop",
                  "view-timer-exclusive", "view-split-languages", "view-derived-columns", "view-aggregates",
                  "view-group-by-column", "view-group-granularity", "view-column-order", "view-row-actions",
                  "view-quick-add", "view-dashboard")),
    R("<base>/classes/DateFormat/localLong", "local-long", None, is_a=classes("DateFormat"),
      parent="<base>/classes/DateFormat"),
    R("<base>/classes/DateFormat/localRelative", "local-relative", None, is_a=classes("DateFormat"),
      parent="<base>/classes/DateFormat"),
    R("<base>/classes/DateFormat/localNumeric", "local-numeric", None, is_a=classes("DateFormat"),
      parent="<base>/classes/DateFormat"),
    R("<base>/classes/NumberFormat/number", "number", None, is_a=classes("NumberFormat"),
      parent="<base>/classes/NumberFormat"),
    R("<base>/classes/NumberFormat/Percentage", "number", None, is_a=classes("NumberFormat"),
      parent="<base>/classes/NumberFormat"),
])

# dashboard.json: dashboards and their blocks.
document("dashboard.json", [
    C("Dashboard", "dashboard", "A page of blocks that show views, queries, aggregates and charts.",
      requires=("name",), recommends=("dashboard-blocks", "dashboard-layout")),
    C("Block", "block", "One tile of a dashboard.", requires=("name", "block-kind"),
      recommends=("block-source", "block-view", "block-query", "block-aggregate", "block-chart-spec",
                  "block-quick-add", "description")),
    P("dashboard-blocks", "dashboard-blocks", "resourceArray", "The blocks of a dashboard."),
    P("dashboard-layout", "dashboard-layout", "json", "Where the blocks of a dashboard sit and how large they are, as JSON."),
    P("block-kind", "block-kind", "string", "What a block shows: a view, a number, a chart, a quick-add form and so on."),
    P("block-source", "block-source", "zorbinURL", "The table or collection a block reads."),
    P("block-view", "block-view", "zorbinURL", "The view a block shows."),
    P("block-query", "block-query", "json", "The query a block runs, as JSON."),
    P("block-aggregate", "block-aggregate", "json", "The aggregate a block computes, as JSON."),
    P("block-chart-spec", "block-chart-spec", "json", "How a block draws its chart, as JSON."),
    P("block-quick-add", "block-quick-add", "json", "The settings of a block's quick-add form, as JSON."),
])

# ontologies.json: the ontology class and its properties.
document("ontologies.json", [
    C("<base>/class/ontology", "ontology",
      "A vocabulary: the classes and properties it defines and example instances of them.",
      requires=("description", "shortname"),
      recommends=("classes", "properties", "instances", "custom-node-positioning")),
    P("properties", "properties", "resourceArray", "The properties an ontology defines.", of="Property"),
    P("classes", "classes", "resourceArray", "The classes an ontology defines.", of="Class"),
    P("instances", "instances", "resourceArray", "Example instances of an ontology's classes."),
    P("<base>/ontology/server/property/default-ontology", "default-ontology", "zorbinURL",
      "The ontology a drive adds new classes and properties to.", of="<base>/class/ontology"),
    P("custom-node-positioning", "custom-node-positioning", "json",
      "Where the nodes of an ontology's graph were placed by hand, as JSON."),
])

# forms.json: forms, pages, fields, conditions and invite codes.
document("forms.json", [
    P("form-data-class", "form-data-class", "zorbinURL", "The class of the resources a form creates.", of="Class"),
    P("form-target-table", "form-target-table", "zorbinURL", "The table a form adds its answers to.", of="Table"),
    P("form-owns-schema", "form-owns-schema", "boolean", "Whether a form created its class and may change it."),
    P("form-pages", "form-pages", "resourceArray", "The pages of a form, in their order.", of="FormPage"),
    P("form-published-at", "form-published-at", "timestamp", "When a form was published."),
    P("form-open-at", "form-open-at", "timestamp", "When a form starts taking answers."),
    P("form-close-at", "form-close-at", "timestamp", "When a form stops taking answers."),
    P("form-settings", "form-settings", "json", "The settings of a form, as JSON."),
    P("form-publish-id", "form-publish-id", "string", "The identifier a published form is reached by.",
      isDynamic=True),
    P("form-styling", "form-styling", "json", "The colours and fonts of a form, as JSON."),
    P("form-custom-css", "form-custom-css", "string", "Extra CSS applied to a published form."),
    P("form-access", "form-access", "string", "Who may fill in a form: anyone, signed-in agents, or holders of a code."),
    P("form-code", "form-code", "string", "The code that lets someone fill in a form."),
    P("used-at", "used-at", "timestamp", "When an invite code was used."),
    C("FormInviteCode", "form-invite-code", "A code that lets one person fill in a form.",
      requires=("form-code",), recommends=("used-at",)),
    P("form-submission-summary", "form-submission-summary", "json", "A summary of the answers a form received, as JSON.",
      isDynamic=True),
    C("Form", "form", "A form that asks questions on pages and stores each answer as a row of a table.",
      requires=("name", "form-data-class", "form-target-table", "form-pages"),
      recommends=("form-published-at", "form-open-at", "form-close-at", "form-settings", "form-publish-id",
                  "form-styling", "form-custom-css", "form-access", "cover-image", "image-position",
                  "form-owns-schema")),
    P("form-fields", "form-fields", "resourceArray", "The fields of a form page, in their order."),
    P("cover-image", "cover-image", "zorbinURL", "The image shown at the top of a form or a form page.", of="File"),
    P("image-position", "image-position", "string", "Where the cover image of a form is placed."),
    C("FormPage", "form-page", "One page of a form.", requires=("form-fields",),
      recommends=("name", "cover-image", "image-position", "form-conditions")),
    P("form-maps-to", "form-maps-to", "zorbinURL", "The property a form field writes its answer to.", of="Property"),
    P("required", "required", "boolean", "Whether a form field must be answered."),
    P("form-field-type", "form-field-type", "string", "What kind of input a form field shows."),
    P("form-field-options", "form-field-options", "json", "The options of a form field, as JSON."),
    C("FormField", "form-field", "A question of a form.", requires=("name", "form-maps-to", "form-field-type"),
      recommends=("description", "required", "form-field-options", "form-conditions")),
    C("FormHeading", "form-heading", "A heading between the fields of a form.", requires=("name",),
      recommends=("form-conditions",)),
    C("FormParagraph", "form-paragraph", "A paragraph of text between the fields of a form.",
      requires=("description",), recommends=("form-conditions",)),
    C("FormInfoBox", "form-info-box", "A highlighted box of text between the fields of a form.",
      requires=("description",), recommends=("name", "form-info-box-style", "form-conditions")),
    P("form-info-box-style", "form-info-box-style", "string", "How an info box of a form looks: info, warning and so on."),
    P("form-conditions", "form-conditions", "resourceArray", "The conditions under which a form element is shown.",
      of="FormCondition"),
    P("form-condition-field", "form-condition-field", "zorbinURL", "The field whose answer a condition looks at.",
      of="FormField"),
    P("form-condition-operator", "form-condition-operator", "string", "How a condition compares the answer with its value."),
    P("form-condition-value", "form-condition-value", "json", "The value a condition compares the answer with, as JSON."),
    C("FormCondition", "form-condition", "Shows a form element only when an earlier answer meets it.",
      requires=("form-condition-field", "form-condition-operator"), recommends=("form-condition-value",)),
    R("<base>/ontology/forms", "forms", "The vocabulary of forms.", is_a=classes("<base>/class/ontology"),
      parent="<base>/",
      instances=[],
      classes=classes("Form", "FormPage", "FormField", "FormHeading", "FormParagraph", "FormInfoBox",
                      "FormInviteCode", "FormCondition"),
      properties=props("form-data-class", "form-target-table", "form-pages", "form-published-at", "form-open-at",
                       "form-close-at", "form-settings", "form-publish-id", "form-fields", "cover-image",
                       "image-position", "form-maps-to", "required", "form-field-type", "form-field-options",
                       "form-styling", "form-custom-css", "form-submission-summary", "form-access", "form-code",
                       "used-at", "form-conditions", "form-condition-field", "form-condition-operator",
                       "form-condition-value", "form-info-box-style")),
])

# ai.json: AI chats, their messages and message parts, and the role tags.
def ai_tag(name, color=None):
    extra = {"color": color} if color else {}
    return R(f"<ai-base>/tag/{name}", name, None, is_a=classes("Tag"), parent="<ai-base>/property/role", **extra)


def ai_prop(name, shortname, datatype, desc, **kw):
    return P(f"<ai-base>/property/{name}", shortname, datatype, desc, **kw)


def ai_class(name, desc, **kw):
    return C(f"<ai-base>/class/{name}", name, desc, **kw)


document("ai.json", [
    ai_class("ai-chat", "A conversation with an AI assistant.", requires=("name",),
             recommends=("<ai-base>/property/messages", "about")),
    ai_prop("ai-chats-folder", "ai-chats-folder", "zorbinURL", "The folder that holds a drive's AI chats.",
            of="Folder"),
    ai_class("ai-message", "One message of an AI chat, made of parts.", requires=("<ai-base>/property/role",),
             recommends=("<ai-base>/property/content", "<ai-base>/property/provided-context",
                         "serverProvidedContext")),
    ai_class("file-part", "A file in an AI message.", requires=("<ai-base>/property/data",),
             recommends=("mimetype", "filename")),
    ai_class("reasoning-part", "The reasoning an assistant showed before its answer.", requires=("description",),
             recommends=("<ai-base>/property/reasoning-signature",)),
    ai_class("text-part", "A piece of text in an AI message.", requires=("description",)),
    ai_class("tool-call-part", "A call of a tool by the assistant, with its result.",
             requires=("<ai-base>/property/tool-id", "<ai-base>/property/tool-name"),
             recommends=("<ai-base>/property/tool-arguments", "<ai-base>/property/tool-result",
                         "<ai-base>/property/tool-result-is-error")),
    ai_class("source-url-part", "A web page the assistant used as a source.",
             requires=("<base>/property/url",), recommends=("name",), parent="<ai-base>"),
    ai_prop("content", "content", "resourceArray", "The parts of an AI message, in their order."),
    ai_prop("data", "data", "string", "The contents of a file part, base64 encoded."),
    ai_prop("messages", "messages", "resourceArray", "The messages of an AI chat, oldest first.",
            of="<ai-base>/class/ai-message"),
    ai_prop("provided-context", "provided-context", "resourceArray",
            "Resources the user gave the assistant as context for a message."),
    ai_prop("reasoning-signature", "reasoning-signature", "string",
            "The provider's signature over a reasoning part, sent back with later requests."),
    ai_prop("role", "role", "zorbinURL", "Who wrote an AI message.",
            allowsOnly=ids("<ai-base>/tag/user", "<ai-base>/tag/assistant", "<ai-base>/tag/system",
                           "<ai-base>/tag/tool", "<ai-base>/tag/error", "<ai-base>/tag/summary")),
    ai_prop("tool-arguments", "tool-input", "json", "The arguments a tool was called with, as JSON."),
    ai_prop("tool-id", "tool-id", "string", "The identifier of one tool call."),
    ai_prop("tool-name", "tool-name", "string", "The name of the tool that was called."),
    ai_prop("tool-result", "tool-output", "json", "What a tool gave back, as JSON."),
    ai_prop("tool-result-is-error", "tool-result-is-error", "boolean", "Whether a tool's result is an error."),
    ai_tag("user", "#5FF56E"),
    ai_tag("assistant", "#FF006E"),
    ai_tag("system", "#3A86FF"),
    ai_tag("summary"),
    ai_tag("tool", "#3A86FF"),
    ai_tag("error", "#FB5607"),
    P("serverProvidedContext", "server-provided-context", "string",
      "Context the server added to an AI message, such as the resources it looked up."),
])

# plugins.json: plug-ins, releases, installations and listings.
document("plugins.json", [
    P("config", "config", "json", "The configuration of a plug-in, as JSON.", parent="<base>/classes/Plugin"),
    P("namespace", "namespace", "string", "The namespace a plug-in's resources and properties live in.",
      parent="<base>/classes/Plugin"),
    P("pluginFile", "plugin-file", "zorbinURL", "The file that holds a plug-in's code.", of="File"),
    P("pluginAuthor", "plugin-author", "string", "Who wrote a plug-in."),
    P("jsonSchema", "json-schema", "json", "The JSON Schema a plug-in's configuration must follow."),
    P("version", "version", "string", "A version number."),
    P("pluginAgent", "plugin-agent", "zorbinURL", "The agent a plug-in acts as.", of="Agent", isDynamic=True,
      isLocked=True),
    P("plugins", "plugins", "resourceArray", "The plug-ins installed in a drive.", of="Plugin"),
    P("pluginPermissions", "plugin-permissions", "json", "What a plug-in is allowed to do, as JSON.",
      isDynamic=True, isLocked=True),
    C("Plugin", "plugin", "Code that extends a drive, run with its own agent and permissions.",
      requires=("name", "namespace", "version"),
      recommends=("config", "pluginAuthor", "jsonSchema", "pluginFile", "description", "pluginAgent",
                  "pluginPermissions"),
      subresources=[]),
    P("runtime", "runtime", "string", "The runtime a release's code runs in."),
    P("world", "world", "string", "The interface a release's code is built against."),
    P("manifest", "manifest", "json", "The manifest of a release, as JSON."),
    P("source", "source", "string", "Where the source code of a release is found."),
    P("package", "package", "zorbinURL", "The file that holds a release's package.", of="File"),
    P("schemas", "schemas", "json", "The schemas a release brings, as JSON."),
    P("releaseId", "release-id", "string", "The identifier of a release."),
    P("previousRelease", "previous-release", "zorbinURL", "The release this one follows.", of="Release"),
    P("publisher", "publisher", "zorbinURL", "The agent that published a release or a listing.", of="Agent"),
    P("release", "release", "zorbinURL", "The release an installation or a listing is of.", of="Release"),
    P("grants", "grants", "json", "The permissions an installation was granted, as JSON."),
    P("installationStatus", "installation-status", "string", "Whether an installation is active, paused or failed."),
    P("domains", "domains", "json", "The domains a listing is meant for, as JSON."),
    P("standards", "standards", "resourceArray", "The standards a listing follows."),
    P("evidence", "evidence", "json", "What backs up the claims of a listing, as JSON."),
    P("supportTier", "support-tier", "string", "How much support the publisher of a listing gives."),
    C("Release", "release", "One published version of a plug-in.", requires=("runtime", "manifest", "releaseId"),
      recommends=("world", "source", "package", "schemas", "version", "previousRelease", "publisher", "name",
                  "description"),
      subresources=[]),
    C("Installation", "installation", "A release installed in a drive, with its configuration and grants.",
      requires=("release", "releaseId", "installationStatus"),
      recommends=("config", "grants", "name", "namespace", "description", "pluginAgent", "pluginPermissions",
                  "jsonSchema", "version"),
      subresources=[]),
    C("Listing", "listing", "A release offered in a catalogue of plug-ins.", requires=("name", "release"),
      recommends=("emoji", "description", "publisher", "domains", "standards", "evidence", "supportTier"),
      subresources=[]),
])

# tasks.json: the task vocabulary.
TASKS = "<base>/task/v1"


def task_prop(name, shortname, datatype, desc, title, **kw):
    return P(f"{TASKS}/{name}", shortname, datatype, desc, parent=TASKS, name=title, read=[PUBLIC_AGENT], **kw)


def task_status(name, title):
    return R(f"{TASKS}/{name}", name, None, is_a=classes("Tag"), parent=f"{TASKS}/status", name=title,
             read=[PUBLIC_AGENT])


document("tasks.json", [
    task_prop("status", "status", "resourceArray", "Where a task stands.", "Status",
              is_a=classes("Property", "SelectProperty"), of="Tag",
              allowsOnly=ids(f"{TASKS}/todo", f"{TASKS}/doing", f"{TASKS}/blocked", f"{TASKS}/done")),
    task_prop("body", "body", "markdown", "What a task is about, in Markdown.", "Description"),
    task_prop("assignee", "assignee", "string", "Who is to do a task.", "Assignee"),
    task_prop("due-date", "due-date", "date", "The day a task is due.", "Due date"),
    task_status("todo", "Todo"),
    task_status("doing", "Doing"),
    task_status("blocked", "Blocked"),
    task_status("done", "Done"),
    R(TASKS, "task-v1", "The vocabulary of tasks: a status, a description, an assignee and a due date.",
      is_a=classes("<base>/class/ontology"), name="Task vocabulary v1",
      properties=ids(f"{TASKS}/status", f"{TASKS}/body", f"{TASKS}/assignee", f"{TASKS}/due-date"),
      read=[PUBLIC_AGENT]),
])

# forks.json: forks.
document("forks.json", [
    R("<base>/ontology/forks", "forks", "The vocabulary of forks: copies of a resource that keep track of where they came from.",
      is_a=classes("<base>/class/ontology"), parent="<base>/ontology", classes=classes("Fork"),
      properties=props("originalSubject", "forkBase", "forkVersion")),
    C("Fork", "fork", "A copy of a resource that can be compared with its original.", requires=("originalSubject",),
      parent="<base>/ontology/forks"),
    P("originalSubject", "original-subject", "zorbinURL", "The resource a fork was copied from.",
      parent="<base>/ontology/forks"),
    P("forkBase", "fork-base", "json", "The values of the original at the moment it was forked, as JSON.",
      parent="<base>/ontology/forks"),
    P("forkVersion", "fork-version", "string", "The version of the original a fork was made from.",
      parent="<base>/ontology/forks"),
])

# notifications.json: inboxes and notifications.
document("notifications.json", [
    R("<base>/ontology/notifications", "notifications", "The vocabulary of inboxes and the notifications they hold.",
      is_a=classes("<base>/class/ontology"), parent="<base>/ontology", classes=classes("Inbox", "Notification"),
      properties=props("inbox", "notificationSource", "notificationKind", "actor", "occurredAt", "readAt")),
    C("Inbox", "inbox", "Where an agent's notifications arrive.", requires=("name",)),
    C("Notification", "notification", "A notice to an agent that something happened.",
      requires=("name", "notificationSource"),
      recommends=("description", "about", "notificationKind", "actor", "occurredAt", "readAt")),
    P("inbox", "inbox", "zorbinURL", "The inbox of an agent.", of="Inbox"),
    P("notificationSource", "notification-source", "zorbinURL", "The resource a notification is about."),
    P("notificationKind", "notification-kind", "string", "What kind of event a notification reports."),
    P("actor", "actor", "zorbinURL", "The agent that caused a notification.", of="Agent"),
    P("occurredAt", "occurred-at", "timestamp", "When the event of a notification happened."),
    P("readAt", "read-at", "timestamp", "When a notification was read."),
])

# conversations.json: conversations and sealed messages.
document("conversations.json", [
    R("<base>/ontology/conversations", "conversations",
      "The vocabulary of end-to-end encrypted conversations and their sealed messages.",
      is_a=classes("<base>/class/ontology"), parent="<base>/ontology",
      classes=classes("Conversation", "SealedMessage"),
      properties=props("encryptionKey", "conversationKeys", "sealed", "conversations")),
    C("Conversation", "conversation", "An encrypted conversation between agents.", requires=("conversationKeys",),
      recommends=("read", "append")),
    C("SealedMessage", "sealed-message", "A message of a conversation, encrypted for its members.",
      requires=("parent", "sealed")),
    P("encryptionKey", "encryption-key", "string", "The public key an agent receives encrypted messages with."),
    P("conversationKeys", "conversation-keys", "string",
      "The key of a conversation, encrypted for each of its members."),
    P("sealed", "sealed", "string", "The encrypted contents of a message."),
    P("conversations", "conversations", "resourceArray", "The conversations an agent takes part in.",
      of="Conversation"),
])

# i18n.json: languages and translations.
document("i18n.json", [
    R("<base>/ontology/i18n", "i18n", "The vocabulary of languages and translations.",
      is_a=classes("<base>/class/ontology"), parent="<base>/ontology", classes=[],
      properties=props("language", "translationOf", "defaultLanguage", "languages")),
    P("language", "language", "string", "The language of a resource, as a language tag such as en or nl-BE.",
      parent="<base>/ontology/i18n"),
    P("translationOf", "translation-of", "zorbinURL", "The resource this one is a translation of.",
      parent="<base>/ontology/i18n"),
    P("defaultLanguage", "default-language", "string", "The language a drive's texts are written in first.",
      parent="<base>/ontology/i18n"),
    P("languages", "languages", "json", "The languages a drive offers, as a JSON array of language tags.",
      parent="<base>/ontology/i18n"),
])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for file_name, resources in DOCUMENTS:
        text = json.dumps(resources, indent=2, ensure_ascii=False) + "\n"
        path = os.path.join(here, file_name)
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(path + ".tmp", path)
        print(f"{file_name}: {len(resources)} resources")


if __name__ == "__main__":
    main()
