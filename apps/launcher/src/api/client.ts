// The page's one client of the service's web API: `call` for a raw request and
// the named operations grouped by area. Holds nothing but its options: no
// answer and no token is cached, so a token refreshed by the back end is used
// at the very next call.
import * as R from "../schemas/records";
import * as C from "../schemas/console_records";
import type { Channel, Platform } from "../schemas/values";
import { makeCaller, type ApiClientOptions, type Query } from "./call";

export type { ApiClientOptions, CallOptions, Fetch, Query } from "./call";

const seg = encodeURIComponent;

function asQuery(value: object | undefined): Query {
  return (value ?? {}) as Query;
}

export function createApiClient(options: ApiClientOptions) {
  const call = makeCaller(options);

  return {
    call,

    meta: () => call("GET", "/meta", { schema: R.Meta }),

    auth: {
      createClientCode: (request: R.ClientCodeRequest) =>
        call("POST", "/auth/client/code", { body: request, schema: R.ClientCode }),
      exchangeCode: (request: R.CodeExchangeRequest) =>
        call("POST", "/auth/client/token", { body: request, schema: R.TokenResponse }),
      refresh: (refreshToken: string) =>
        call("POST", "/auth/client/refresh", { body: { refresh_token: refreshToken }, schema: R.TokenResponse }),
      revoke: () => call("POST", "/auth/client/revoke"),
      stepUp: (password: string) => call("POST", "/auth/step-up", { body: { password }, schema: R.StepUpResult }),
      devLogin: (request: R.DevLoginRequest) => call("POST", "/dev/login", { body: request, schema: R.TokenResponse }),
    },

    me: {
      get: () => call("GET", "/me", { schema: R.Me }),
      setConsent: (consent: R.Consent) => call("PUT", "/me/consent", { body: consent }),
      notifications: (query: R.PageQuery = {}) =>
        call("GET", "/me/notifications", { query: asQuery(query), schema: R.NotificationPage }),
      readNotification: (notificationId: string) => call("POST", `/me/notifications/${seg(notificationId)}/read`),
      readAllNotifications: () => call("POST", "/me/notifications/read-all"),
    },

    store: {
      showcase: () => call("GET", "/showcase", { schema: R.Showcase }),
      games: (query: R.BrowseQuery = {}, signal?: AbortSignal) =>
        call("GET", "/games", { query: asQuery(query), schema: R.SearchPage, ...(signal ? { signal } : {}) }),
      game: (slug: string) => call("GET", `/games/${seg(slug)}`, { schema: R.GameDetail }),
      tools: () => call("GET", "/tools", { schema: R.ToolList }),
      charter: () => call("GET", "/charter/current", { schema: R.CharterText }),
      report: (request: R.ReportRequest) => call("POST", "/reports", { body: request, schema: R.ReportReceipt }),
    },

    library: {
      list: () => call("GET", "/library", { schema: R.LibraryList }),
      add: (request: R.AcquireRequest, idempotencyKey?: string) =>
        call("POST", "/library", {
          body: request,
          schema: R.AcquireResult,
          ...(idempotencyKey ? { headers: { "idempotency-key": idempotencyKey } } : {}),
        }),
    },

    wishlist: {
      list: () => call("GET", "/wishlist", { schema: R.WishlistList }),
      add: (gameId: string) => call("PUT", `/wishlist/${seg(gameId)}`),
      remove: (gameId: string) => call("DELETE", `/wishlist/${seg(gameId)}`),
    },

    downloads: {
      channelBuild: (gameId: string, channel: Channel, platform: Platform) =>
        call("GET", `/games/${seg(gameId)}/channels/${seg(channel)}/build`, {
          query: { platform },
          schema: R.ChannelBuild,
        }),
      manifest: (buildId: string) => call("GET", `/builds/${seg(buildId)}/manifest`, { schema: R.Envelope }),
      chunkUrls: (buildId: string, hashes: string[]) =>
        call("POST", `/builds/${seg(buildId)}/chunks/download-urls`, { body: { hashes }, schema: R.SignedUrls }),
    },

    publish: {
      game: (slug: string) => call("GET", `/publish/games/${seg(slug)}`, { schema: R.PublishGame }),
      declareBuild: (gameId: string, request: R.DeclareRequest) =>
        call("POST", `/games/${seg(gameId)}/builds`, { body: request, schema: R.Declared }),
      uploadUrls: (buildId: string, hashes: string[]) =>
        call("POST", `/builds/${seg(buildId)}/chunks/upload-urls`, { body: { hashes }, schema: R.SignedUrls }),
      buildStatus: (buildId: string) => call("GET", `/builds/${seg(buildId)}`, { schema: R.BuildStatus }),
      finalize: (buildId: string) => call("POST", `/builds/${seg(buildId)}/finalize`, { schema: R.FinalizeResult }),
      promote: (buildId: string, channel: Channel) =>
        call("POST", `/builds/${seg(buildId)}/promote`, { body: { channel }, schema: R.Promotion }),
      tokens: (gameId: string) => call("GET", `/games/${seg(gameId)}/publish-tokens`, { schema: C.PublishTokenList }),
      createToken: (gameId: string, request: C.PublishTokenRequest) =>
        call("POST", `/games/${seg(gameId)}/publish-tokens`, { body: request, schema: C.CreatedToken }),
      revokeToken: (tokenId: string) => call("DELETE", `/publish-tokens/${seg(tokenId)}`),
    },

    workshop: {
      games: () => call("GET", "/workshop/games", { schema: C.WorkshopGameList }),
      createGame: (request: C.GameFields) => call("POST", "/workshop/games", { body: request, schema: C.WorkshopGame }),
      game: (gameId: string) => call("GET", `/workshop/games/${seg(gameId)}`, { schema: C.WorkshopGame }),
      updateGame: (gameId: string, changes: C.GameUpdate) =>
        call("PATCH", `/workshop/games/${seg(gameId)}`, { body: changes, schema: C.WorkshopGame }),
      putRecipe: (gameId: string, recipe: C.RecipeUpdate) =>
        call("PUT", `/workshop/games/${seg(gameId)}/recipe`, { body: recipe, schema: R.Recipe }),
      builds: (gameId: string) => call("GET", `/workshop/games/${seg(gameId)}/builds`, { schema: C.BuildList }),
      mediaUploadUrl: (gameId: string, request: C.MediaUploadRequest) =>
        call("POST", `/workshop/games/${seg(gameId)}/media/upload-url`, { body: request, schema: C.MediaUpload }),
      completeMedia: (gameId: string, mediaId: string) =>
        call("POST", `/workshop/games/${seg(gameId)}/media/${seg(mediaId)}/complete`, { schema: R.MediaItem }),
      deleteMedia: (gameId: string, mediaId: string) =>
        call("DELETE", `/workshop/games/${seg(gameId)}/media/${seg(mediaId)}`),
      acceptCharter: (gameId: string, acceptance: R.CharterAcceptance) =>
        call("POST", `/workshop/games/${seg(gameId)}/charter`, { body: acceptance }),
      submit: (gameId: string) => call("POST", `/workshop/games/${seg(gameId)}/submit`, { schema: C.WorkshopGame }),
      stats: (gameId: string) => call("GET", `/workshop/games/${seg(gameId)}/stats`, { schema: C.GameStats }),
      campaigns: (gameId: string) => call("GET", `/workshop/games/${seg(gameId)}/campaigns`, { schema: C.CampaignList }),
      createCampaign: (gameId: string, request: C.CampaignRequest) =>
        call("POST", `/workshop/games/${seg(gameId)}/campaigns`, { body: request, schema: C.Campaign }),
      createCampaignLink: (campaignId: string, request: C.CampaignLinkRequest) =>
        call("POST", `/workshop/campaigns/${seg(campaignId)}/links`, { body: request, schema: C.CreatedLink }),
      setSpend: (linkId: string, request: C.SpendRequest) =>
        call("PUT", `/workshop/campaign-links/${seg(linkId)}/spend`, { body: request }),
      funnel: (gameId: string, query: C.FunnelQuery = {}) =>
        call("GET", `/workshop/games/${seg(gameId)}/funnel`, { query: asQuery(query), schema: C.Funnel }),
    },

    curation: {
      queue: () => call("GET", "/curation/queue", { schema: C.CurationQueue }),
      file: (gameId: string) => call("GET", `/curation/games/${seg(gameId)}`, { schema: C.CurationFile }),
      startReview: (gameId: string) => call("POST", `/curation/games/${seg(gameId)}/review`, { schema: C.GameState }),
      decide: (gameId: string, decision: C.DecisionRequest) =>
        call("POST", `/curation/games/${seg(gameId)}/decision`, { body: decision, schema: C.GameState }),
      release: (gameId: string) => call("POST", `/curation/games/${seg(gameId)}/release`, { schema: C.GameState }),
      decisions: (query: R.PageQuery = {}) =>
        call("GET", "/curation/decisions", { query: asQuery(query), schema: C.DecisionPage }),
      events: (query: C.EventQuery = {}) => call("GET", "/admin/events", { query: asQuery(query), schema: C.EventPage }),
    },

    events: {
      send: (events: unknown[]) => call("POST", "/events", { body: { events }, schema: R.EventBatchResult }),
    },

    studios: {
      create: (request: R.StudioCreateRequest) => call("POST", "/studios", { body: request, schema: R.CreatedStudio }),
      page: (slug: string) => call("GET", `/studios/${seg(slug)}`, { schema: R.StudioPage }),
      follow: (studioId: string) => call("PUT", `/studios/${seg(studioId)}/follow`),
      unfollow: (studioId: string) => call("DELETE", `/studios/${seg(studioId)}/follow`),
      profile: (studioId: string) => call("GET", `/studios/${seg(studioId)}/profile`, { schema: R.StudioProfile }),
      updateProfile: (studioId: string, profile: R.StudioProfileUpdate) =>
        call("PUT", `/studios/${seg(studioId)}/profile`, { body: profile, schema: R.StudioProfile }),
      publishAccess: (studioId: string) =>
        call("GET", `/studios/${seg(studioId)}/publish-access`, { schema: R.PublishAccess }),
      requestPublishAccess: (studioId: string) =>
        call("POST", `/studios/${seg(studioId)}/publish-access`, { schema: R.PublishAccess }),
    },

    account: {
      update: (changes: R.AccountUpdate) => call("PATCH", "/me", { body: changes, schema: R.Me }),
      purchases: (query: R.PageQuery = {}) =>
        call("GET", "/me/purchases", { query: asQuery(query), schema: R.PurchasePage }),
    },

    pro: {
      requestAccess: (request: R.ProAccessRequestBody) =>
        call("POST", "/pro/access-requests", { body: request, schema: R.ProAccessRequest }),
      myRequests: () => call("GET", "/pro/access-requests", { schema: R.ProAccessRequestList }),
    },

    admin: {
      proAccessRequests: (query: C.ProAccessQuery = {}) =>
        call("GET", "/admin/pro-access-requests", { query: asQuery(query), schema: C.ProAccessPage }),
      decideProAccess: (requestId: string, decision: C.ProAccessDecision) =>
        call("POST", `/admin/pro-access-requests/${seg(requestId)}/decision`, { body: decision, schema: C.ProAccessReview }),
      playingNow: () => call("GET", "/admin/playing-now", { schema: C.PlayingNow }),
      overview: (query: C.OverviewQuery = {}) =>
        call("GET", "/admin/overview", { query: asQuery(query), schema: C.Overview }),
      games: (query: C.AdminGameQuery = {}) =>
        call("GET", "/admin/games", { query: asQuery(query), schema: C.AdminGamePage }),
      game: (gameId: string) => call("GET", `/admin/games/${seg(gameId)}`, { schema: C.AdminGameDetail }),
      players: (query: C.PlayerQuery = {}) =>
        call("GET", "/admin/players", { query: asQuery(query), schema: C.PlayerPage }),
      player: (playerId: string) => call("GET", `/admin/players/${seg(playerId)}`, { schema: C.PlayerDetail }),
      studios: (query: C.AdminStudioQuery = {}) =>
        call("GET", "/admin/studios", { query: asQuery(query), schema: C.AdminStudioPage }),
      studio: (studioId: string) => call("GET", `/admin/studios/${seg(studioId)}`, { schema: C.AdminStudioDetail }),
      publishAccessRequests: (query: C.PublishAccessQuery = {}) =>
        call("GET", "/admin/publish-access", { query: asQuery(query), schema: C.StudioAccessPage }),
      decidePublishAccess: (studioId: string, decision: C.PublishAccessDecision) =>
        call("POST", `/admin/studios/${seg(studioId)}/publish-access`, { body: decision, schema: C.StudioAccessRow }),
    },

    attribution: {
      createTouch: (request: R.TouchRequest) => call("POST", "/attribution/touches", { body: request, schema: R.Touch }),
      setTouchConsent: (touchId: string, ads: boolean) =>
        call("POST", `/attribution/touches/${seg(touchId)}/consent`, { body: { ads } }),
      createClaim: (gameId: string) => call("POST", "/attribution/claims", { body: { game_id: gameId }, schema: R.Claim }),
    },
  };
}

export type ApiClient = ReturnType<typeof createApiClient>;
