// The page's one client of the service's web API: `call` for a raw request and
// the named operations grouped by area. Holds nothing but its options: no
// answer and no token is cached, so a token refreshed by the back end is used
// at the very next call.
import { Claim, Touch, TouchRequest } from "../schemas/attribution";
import { EventBatchResult } from "../schemas/events";
import { NotificationPage } from "../schemas/notifications";
import { PageQuery } from "../schemas/paging";
import {
  BuildStatus, ChannelBuild, CharterAcceptance, Declared, DeclareRequest, Envelope, FinalizeResult, Promotion,
  PublishGame, SignedUrls,
} from "../schemas/publishing";
import { ProAccessRequest, ProAccessRequestBody, ProAccessRequestList, PurchasePage } from "../schemas/purchases";
import {
  AccountUpdate, ClientCode, ClientCodeRequest, CodeExchangeRequest, Consent, DevLoginRequest, Me, Meta,
  StepUpResult, TokenResponse,
} from "../schemas/sign_in";
import {
  AcquireRequest, AcquireResult, BrowseQuery, CharterText, GameDetail, LibraryList, MediaItem, Recipe, ReportReceipt,
  ReportRequest, SearchPage, Showcase, ToolList, WishlistList,
} from "../schemas/store";
import {
  CreatedStudio, PublishAccess, StudioCreateRequest, StudioPage, StudioProfile, StudioProfileUpdate,
} from "../schemas/studios";
import {
  AdminGameDetail, AdminGamePage, AdminGameQuery, AdminStudioDetail, AdminStudioPage, AdminStudioQuery, Overview,
  OverviewQuery, PlayerDetail, PlayerPage, PlayerQuery, PlayingNow,
} from "../schemas/admin";
import {
  CurationFile, CurationQueue, DecisionPage, DecisionRequest, EventPage, EventQuery, GameState,
} from "../schemas/curation";
import { ProAccessDecision, ProAccessPage, ProAccessQuery, ProAccessReview } from "../schemas/pro_access";
import {
  PublishAccessDecision, PublishAccessQuery, StudioAccessPage, StudioAccessRow,
} from "../schemas/publish_access";
import {
  BuildList, Campaign, CampaignLinkRequest, CampaignList, CampaignRequest, CreatedLink, CreatedToken, Funnel,
  FunnelQuery, GameFields, GameStats, GameUpdate, MediaUpload, MediaUploadRequest, PublishTokenList,
  PublishTokenRequest, RecipeUpdate, SpendRequest, WorkshopGame, WorkshopGameList,
} from "../schemas/workshop";
import type { Channel, Platform } from "../schemas/values";
import { makeCaller, type ApiClientOptions, type Query } from "./call";

export type { ApiClientOptions, CallOptions, Fetch, Query } from "./call";

const seg = encodeURIComponent;

// What the service answers for anyone (its metadata, the sign-in exchanges,
// the store's public pages, usage events, attribution): these go out without
// a token where none can be had.
const forAnyone = true;

function asQuery(value: object | undefined): Query {
  return (value ?? {}) as Query;
}

export function createApiClient(options: ApiClientOptions) {
  const call = makeCaller(options);

  return {
    call,

    meta: () => call("GET", "/meta", { schema: Meta, forAnyone }),

    auth: {
      createClientCode: (request: ClientCodeRequest) =>
        call("POST", "/auth/client/code", { body: request, schema: ClientCode }),
      exchangeCode: (request: CodeExchangeRequest) =>
        call("POST", "/auth/client/token", { body: request, schema: TokenResponse, forAnyone }),
      refresh: (refreshToken: string) =>
        call("POST", "/auth/client/refresh", { body: { refresh_token: refreshToken }, schema: TokenResponse, forAnyone }),
      revoke: () => call("POST", "/auth/client/revoke"),
      stepUp: (password: string) => call("POST", "/auth/step-up", { body: { password }, schema: StepUpResult }),
      devLogin: (request: DevLoginRequest) =>
        call("POST", "/dev/login", { body: request, schema: TokenResponse, forAnyone }),
    },

    me: {
      get: () => call("GET", "/me", { schema: Me }),
      setConsent: (consent: Consent) => call("PUT", "/me/consent", { body: consent }),
      notifications: (query: PageQuery = {}) =>
        call("GET", "/me/notifications", { query: asQuery(query), schema: NotificationPage }),
      readNotification: (notificationId: string) => call("POST", `/me/notifications/${seg(notificationId)}/read`),
      readAllNotifications: () => call("POST", "/me/notifications/read-all"),
    },

    store: {
      showcase: () => call("GET", "/showcase", { schema: Showcase, forAnyone }),
      games: (query: BrowseQuery = {}, signal?: AbortSignal) =>
        call("GET", "/games", { query: asQuery(query), schema: SearchPage, forAnyone, ...(signal ? { signal } : {}) }),
      game: (slug: string) => call("GET", `/games/${seg(slug)}`, { schema: GameDetail, forAnyone }),
      tools: () => call("GET", "/tools", { schema: ToolList, forAnyone }),
      charter: () => call("GET", "/charter/current", { schema: CharterText, forAnyone }),
      report: (request: ReportRequest) => call("POST", "/reports", { body: request, schema: ReportReceipt }),
    },

    library: {
      list: () => call("GET", "/library", { schema: LibraryList }),
      add: (request: AcquireRequest, idempotencyKey?: string) =>
        call("POST", "/library", {
          body: request,
          schema: AcquireResult,
          ...(idempotencyKey ? { headers: { "idempotency-key": idempotencyKey } } : {}),
        }),
    },

    wishlist: {
      list: () => call("GET", "/wishlist", { schema: WishlistList }),
      add: (gameId: string) => call("PUT", `/wishlist/${seg(gameId)}`),
      remove: (gameId: string) => call("DELETE", `/wishlist/${seg(gameId)}`),
    },

    downloads: {
      channelBuild: (gameId: string, channel: Channel, platform: Platform) =>
        call("GET", `/games/${seg(gameId)}/channels/${seg(channel)}/build`, {
          query: { platform },
          schema: ChannelBuild,
        }),
      manifest: (buildId: string) => call("GET", `/builds/${seg(buildId)}/manifest`, { schema: Envelope }),
      chunkUrls: (buildId: string, hashes: string[]) =>
        call("POST", `/builds/${seg(buildId)}/chunks/download-urls`, { body: { hashes }, schema: SignedUrls }),
    },

    publish: {
      game: (slug: string) => call("GET", `/publish/games/${seg(slug)}`, { schema: PublishGame }),
      declareBuild: (gameId: string, request: DeclareRequest) =>
        call("POST", `/games/${seg(gameId)}/builds`, { body: request, schema: Declared }),
      uploadUrls: (buildId: string, hashes: string[]) =>
        call("POST", `/builds/${seg(buildId)}/chunks/upload-urls`, { body: { hashes }, schema: SignedUrls }),
      buildStatus: (buildId: string) => call("GET", `/builds/${seg(buildId)}`, { schema: BuildStatus }),
      finalize: (buildId: string) => call("POST", `/builds/${seg(buildId)}/finalize`, { schema: FinalizeResult }),
      promote: (buildId: string, channel: Channel) =>
        call("POST", `/builds/${seg(buildId)}/promote`, { body: { channel }, schema: Promotion }),
      tokens: (gameId: string) => call("GET", `/games/${seg(gameId)}/publish-tokens`, { schema: PublishTokenList }),
      createToken: (gameId: string, request: PublishTokenRequest) =>
        call("POST", `/games/${seg(gameId)}/publish-tokens`, { body: request, schema: CreatedToken }),
      revokeToken: (tokenId: string) => call("DELETE", `/publish-tokens/${seg(tokenId)}`),
    },

    workshop: {
      games: () => call("GET", "/workshop/games", { schema: WorkshopGameList }),
      createGame: (request: GameFields) => call("POST", "/workshop/games", { body: request, schema: WorkshopGame }),
      game: (gameId: string) => call("GET", `/workshop/games/${seg(gameId)}`, { schema: WorkshopGame }),
      updateGame: (gameId: string, changes: GameUpdate) =>
        call("PATCH", `/workshop/games/${seg(gameId)}`, { body: changes, schema: WorkshopGame }),
      putRecipe: (gameId: string, recipe: RecipeUpdate) =>
        call("PUT", `/workshop/games/${seg(gameId)}/recipe`, { body: recipe, schema: Recipe }),
      builds: (gameId: string) => call("GET", `/workshop/games/${seg(gameId)}/builds`, { schema: BuildList }),
      mediaUploadUrl: (gameId: string, request: MediaUploadRequest) =>
        call("POST", `/workshop/games/${seg(gameId)}/media/upload-url`, { body: request, schema: MediaUpload }),
      completeMedia: (gameId: string, mediaId: string) =>
        call("POST", `/workshop/games/${seg(gameId)}/media/${seg(mediaId)}/complete`, { schema: MediaItem }),
      deleteMedia: (gameId: string, mediaId: string) =>
        call("DELETE", `/workshop/games/${seg(gameId)}/media/${seg(mediaId)}`),
      acceptCharter: (gameId: string, acceptance: CharterAcceptance) =>
        call("POST", `/workshop/games/${seg(gameId)}/charter`, { body: acceptance }),
      submit: (gameId: string) => call("POST", `/workshop/games/${seg(gameId)}/submit`, { schema: WorkshopGame }),
      stats: (gameId: string) => call("GET", `/workshop/games/${seg(gameId)}/stats`, { schema: GameStats }),
      campaigns: (gameId: string) => call("GET", `/workshop/games/${seg(gameId)}/campaigns`, { schema: CampaignList }),
      createCampaign: (gameId: string, request: CampaignRequest) =>
        call("POST", `/workshop/games/${seg(gameId)}/campaigns`, { body: request, schema: Campaign }),
      createCampaignLink: (campaignId: string, request: CampaignLinkRequest) =>
        call("POST", `/workshop/campaigns/${seg(campaignId)}/links`, { body: request, schema: CreatedLink }),
      setSpend: (linkId: string, request: SpendRequest) =>
        call("PUT", `/workshop/campaign-links/${seg(linkId)}/spend`, { body: request }),
      funnel: (gameId: string, query: FunnelQuery = {}) =>
        call("GET", `/workshop/games/${seg(gameId)}/funnel`, { query: asQuery(query), schema: Funnel }),
    },

    curation: {
      queue: () => call("GET", "/curation/queue", { schema: CurationQueue }),
      file: (gameId: string) => call("GET", `/curation/games/${seg(gameId)}`, { schema: CurationFile }),
      startReview: (gameId: string) => call("POST", `/curation/games/${seg(gameId)}/review`, { schema: GameState }),
      decide: (gameId: string, decision: DecisionRequest) =>
        call("POST", `/curation/games/${seg(gameId)}/decision`, { body: decision, schema: GameState }),
      release: (gameId: string) => call("POST", `/curation/games/${seg(gameId)}/release`, { schema: GameState }),
      decisions: (query: PageQuery = {}) =>
        call("GET", "/curation/decisions", { query: asQuery(query), schema: DecisionPage }),
      events: (query: EventQuery = {}) => call("GET", "/admin/events", { query: asQuery(query), schema: EventPage }),
    },

    events: {
      send: (events: unknown[]) => call("POST", "/events", { body: { events }, schema: EventBatchResult, forAnyone }),
    },

    studios: {
      create: (request: StudioCreateRequest) => call("POST", "/studios", { body: request, schema: CreatedStudio }),
      page: (slug: string) => call("GET", `/studios/${seg(slug)}`, { schema: StudioPage, forAnyone }),
      follow: (studioId: string) => call("PUT", `/studios/${seg(studioId)}/follow`),
      unfollow: (studioId: string) => call("DELETE", `/studios/${seg(studioId)}/follow`),
      profile: (studioId: string) => call("GET", `/studios/${seg(studioId)}/profile`, { schema: StudioProfile }),
      updateProfile: (studioId: string, profile: StudioProfileUpdate) =>
        call("PUT", `/studios/${seg(studioId)}/profile`, { body: profile, schema: StudioProfile }),
      publishAccess: (studioId: string) =>
        call("GET", `/studios/${seg(studioId)}/publish-access`, { schema: PublishAccess }),
      requestPublishAccess: (studioId: string) =>
        call("POST", `/studios/${seg(studioId)}/publish-access`, { schema: PublishAccess }),
    },

    account: {
      update: (changes: AccountUpdate) => call("PATCH", "/me", { body: changes, schema: Me }),
      purchases: (query: PageQuery = {}) =>
        call("GET", "/me/purchases", { query: asQuery(query), schema: PurchasePage }),
    },

    pro: {
      requestAccess: (request: ProAccessRequestBody) =>
        call("POST", "/pro/access-requests", { body: request, schema: ProAccessRequest }),
      myRequests: () => call("GET", "/pro/access-requests", { schema: ProAccessRequestList }),
    },

    admin: {
      proAccessRequests: (query: ProAccessQuery = {}) =>
        call("GET", "/admin/pro-access-requests", { query: asQuery(query), schema: ProAccessPage }),
      decideProAccess: (requestId: string, decision: ProAccessDecision) =>
        call("POST", `/admin/pro-access-requests/${seg(requestId)}/decision`, { body: decision, schema: ProAccessReview }),
      playingNow: () => call("GET", "/admin/playing-now", { schema: PlayingNow }),
      overview: (query: OverviewQuery = {}) =>
        call("GET", "/admin/overview", { query: asQuery(query), schema: Overview }),
      games: (query: AdminGameQuery = {}) =>
        call("GET", "/admin/games", { query: asQuery(query), schema: AdminGamePage }),
      game: (gameId: string) => call("GET", `/admin/games/${seg(gameId)}`, { schema: AdminGameDetail }),
      players: (query: PlayerQuery = {}) =>
        call("GET", "/admin/players", { query: asQuery(query), schema: PlayerPage }),
      player: (playerId: string) => call("GET", `/admin/players/${seg(playerId)}`, { schema: PlayerDetail }),
      studios: (query: AdminStudioQuery = {}) =>
        call("GET", "/admin/studios", { query: asQuery(query), schema: AdminStudioPage }),
      studio: (studioId: string) => call("GET", `/admin/studios/${seg(studioId)}`, { schema: AdminStudioDetail }),
      publishAccessRequests: (query: PublishAccessQuery = {}) =>
        call("GET", "/admin/publish-access", { query: asQuery(query), schema: StudioAccessPage }),
      decidePublishAccess: (studioId: string, decision: PublishAccessDecision) =>
        call("POST", `/admin/studios/${seg(studioId)}/publish-access`, { body: decision, schema: StudioAccessRow }),
    },

    attribution: {
      createTouch: (request: TouchRequest) =>
        call("POST", "/attribution/touches", { body: request, schema: Touch, forAnyone }),
      setTouchConsent: (touchId: string, ads: boolean) =>
        call("POST", `/attribution/touches/${seg(touchId)}/consent`, { body: { ads }, forAnyone }),
      createClaim: (gameId: string) => call("POST", "/attribution/claims", { body: { game_id: gameId }, schema: Claim }),
    },
  };
}

export type ApiClient = ReturnType<typeof createApiClient>;
